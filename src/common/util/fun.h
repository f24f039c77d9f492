#pragma once
// The common routines that every part of the program calls, in one include.

#include "appstate.h"
#include "common/process/capture.h"
#include "desktoputil.h"
#include "fileutil.h"
#include "hashutil.h"
#include "netutil.h"
#include "prompts.h"
#include "common/settings/settingkeys.h"
#include "common/settings/settings.h"
#include "textutil.h"
#include "timeutil.h"
#include "common/process/toolfiles.h"
