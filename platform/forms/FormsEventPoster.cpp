/*
 * Registers one custom event type per process. Each posted event of that type counts a delivery
 * and runs the process function guarded; other events go to QObject.
 */
#include "platform/forms/FormsEventPoster.h"

#include <QCoreApplication>
#include <QEvent>

#include "platform/forms/FormsAbort.h"

namespace {
const QEvent::Type kProcessEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
}

TFEventPoster::TFEventPoster(std::function<void()> AProcess, QObject* AParent)
    : QObject(AParent), FProcess(std::move(AProcess)) {}

void TFEventPoster::Post() { QCoreApplication::postEvent(this, new QEvent(kProcessEvent)); }

bool TFEventPoster::event(QEvent* AEvent) {
  if (AEvent->type() != kProcessEvent) return QObject::event(AEvent);
  ++FDelivered;
  FormsGuarded(FProcess);
  return true;
}
