#include "platform/pack/OWClockPins.h"
#include "platform/pack/OWValuePins.h"

const TOWDataType IOWClockStream{"IOWClockStream"};
const TOWDataType IOWRealStream{"IOWRealStream"};
