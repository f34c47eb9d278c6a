// The program half's process-wide values that belong to no single part.
#include "platform/win32.h"
