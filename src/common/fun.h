#pragma once
// The common routines that every part of the program calls, in one include.

#include "appstate.h"
#include "capture.h"
#include "desktoputil.h"
#include "fileutil.h"
#include "hashutil.h"
#include "netutil.h"
#include "prompts.h"
#include "settingkeys.h"
#include "settings.h"
#include "textutil.h"
#include "timeutil.h"
#include "toolfiles.h"
