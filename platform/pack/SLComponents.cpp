/*
 * Destroying a lock component removes its queued main-thread procedures.
 */
#include "platform/pack/SLComponents.h"

#include "platform/pack/SLMainThread.h"

TLockComponent::~TLockComponent() { TSLMainThreadQueue::Instance().DropPending(this); }
