// libFuzzer target for the JSON text reader: any input must end in a value or one error, never
// a crash, and whatever parses must write back to text that parses to the same value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "libs/json/reader.h"
#include "libs/json/schema.h"
#include "libs/json/writer.h"

namespace {
struct Probe {
  std::string name;
  std::optional<std::vector<std::int64_t>> numbers;
  std::map<std::string, avno::json::Value> extra;
};
const avno::json::RecordSchema& json_schema(avno::json::Tag<Probe>) {
  using avno::json::field;
  static const avno::json::RecordSchema s{
      .name = "Probe",
      .fields = {field<&Probe::name>("name"), field<&Probe::numbers>("numbers"),
                 field<&Probe::extra>("extra", avno::json::defaulted)}};
  return s;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = avno::json::parse(text);
  if (value) {
    const std::string written = avno::json::write(*value);
    auto again = avno::json::parse(written);
    if (!again || !(*again == *value)) {
      // NaN never arises from parsing, so equality must hold.
      std::abort();
    }
    (void)avno::json::from_value<Probe>(*value);
  }
  (void)avno::json::from_text<Probe>(text);
  return 0;
}
