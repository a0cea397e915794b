// Desktop tests need the session that scripts/test-env starts (X, D-Bus, the
// keyring, sound); elsewhere they skip. Test threads.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#define REQUIRE_DESKTOP() \
  if (std::getenv("MURMO_TEST_ENV") == nullptr) GTEST_SKIP() << "needs the session of scripts/test-env"
