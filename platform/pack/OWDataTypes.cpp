/*
 * Defines the data-type tags that pins compare by address; the names serve only as labels.
 */
#include "platform/pack/OWClockPins.h"
#include "platform/pack/OWGraphPins.h"
#include "platform/pack/OWValuePins.h"
#include "platform/pack/SLStringPins.h"

const TOWDataType IOWClockStream{"IOWClockStream"};
const TOWDataType IOWRealStream{"IOWRealStream"};
const TOWDataType IOWMLGraphStream{"IOWMLGraphStream"};
const TOWDataType IOWStringStream{"IOWStringStream"};
