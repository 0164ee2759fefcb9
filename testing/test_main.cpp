// The main of every test program: the tests start from an environment that holds none of the
// KOVA_* variables of the person running them (a KOVA_TRACE or KOVA_COM1 in their shell would
// reach the programs the tests start), only the ones the test harness sets itself.
#include <gtest/gtest.h>

#include "testing/test_environment.h"

int main(int argc, char** argv) {
  e2e::RemoveOwnVariables();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
