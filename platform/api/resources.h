// Filled in by its family.
#pragma once

#include "platform/api/types.h"
