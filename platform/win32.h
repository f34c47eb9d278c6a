// The one header the program includes: the handheld's system interface, on Linux.
#pragma once

#include "platform/api/types.h"
#include "platform/api/base.h"
#include "platform/api/text.h"
#include "platform/api/registry.h"
#include "platform/api/timedlaunch.h"
#include "platform/api/locale.h"
#include "platform/api/resources.h"
#include "platform/api/files.h"
#include "platform/api/sound.h"
#include "platform/api/window.h"
#include "platform/api/gdi.h"
#include "platform/api/process.h"
