# Precompiled headers: the headers nearly every source includes, parsed once
# instead of once per source. The JSON library stands behind
# core/foundation/jsonio.hpp, which most of the code includes; {fmt} comes
# through core/foundation/fmt_library.hpp, which leaves its engine to its
# library. The core's header, built with the foundation library, serves
# every library of the product (they share its flags).
set(ZORV_PCH_HEADERS
  <nlohmann/json.hpp>
  "${PROJECT_SOURCE_DIR}/core/foundation/fmt_library.hpp"
  <algorithm>
  <expected>
  <filesystem>
  <functional>
  <map>
  <memory>
  <optional>
  <set>
  <string>
  <string_view>
  <unordered_map>
  <utility>
  <vector>)

# The test programs add the test framework's headers.
set(ZORV_TEST_PCH_HEADERS ${ZORV_PCH_HEADERS}
  <gmock/gmock.h>
  <gtest/gtest.h>)
