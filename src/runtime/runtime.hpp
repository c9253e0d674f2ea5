#pragma once
// Everything of the asynchronous foundation in one include.
#include "runtime/channel.hpp"
#include "runtime/executor.hpp"
#include "runtime/interval.hpp"
#include "runtime/mutex.hpp"
#include "runtime/notify.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/task.hpp"
#include "runtime/watch.hpp"
