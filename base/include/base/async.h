#pragma once
// The async runtime and its parts in one include.

#include "base/async/broadcast.h"
#include "base/async/join_set.h"
#include "base/async/mpsc.h"
#include "base/async/mutex.h"
#include "base/async/oneshot.h"
#include "base/async/runtime.h"
#include "base/async/timer.h"
