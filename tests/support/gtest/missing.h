#pragma once
// For a test that cannot run because something it needs is not installed (a
// Debian package, a tool, the shared test files):
//
//   if (!fs::exists(kChromium)) ZENTROVA_MISSING() << kChromium << " (apt-get install chromium)";
//
// On a developer's machine that is a skip with the message; under CI=true it
// is a failure, since there a missing piece means a missing install step.
// Like GTEST_SKIP, it returns from the function it is written in.
#include <gtest/gtest.h>

#include "ci.h"

#define ZENTROVA_MISSING()                                                                              \
  return GTEST_MESSAGE_(::zentrova::test::in_ci() ? "CI=true, so this fails: " : "",                     \
                        ::zentrova::test::in_ci() ? ::testing::TestPartResult::kFatalFailure            \
                                                  : ::testing::TestPartResult::kSkip)
