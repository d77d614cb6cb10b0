// Test names from a table's cases: the case's index and its `name`, with every character that
// a test name cannot hold made '_'.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace lingyin_test {

template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  std::string name;
  for (char ch : std::string(info.param.name))
    name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return std::to_string(info.index) + "_" + name;
}

}  // namespace lingyin_test
