// The fixture of engine tests: a fresh engine, a fresh working directory and a
// recording error hook for every test.
#pragma once
#include <gtest/gtest.h>

#include "base/base.h"
#include "recorder.h"
#include "tempdir.h"

class EngineTest : public ::testing::Test {
 protected:
  EngineTest() { u4reset_all(); }
  ~EngineTest() override { u4reset_all(); }
  TempDir dir;
  ErrorRecorder rec;
};
