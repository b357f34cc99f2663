// A small JSON reader and writer for the manifest and the fetch state: objects, arrays,
// strings, integers, booleans and null. Numbers with a fraction or an exponent, and integers
// outside 0..2^63-1, are refused (the files hold sizes, versions and counts only). Nesting is
// limited to 16 levels; input is limited by the caller.
#ifndef URLSKIP_TOOLS_PUBLISH_JSON_H_
#define URLSKIP_TOOLS_PUBLISH_JSON_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace urlskip::publish {

struct JsonValue {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  uint64_t number = 0;
  std::string text;
  std::vector<JsonValue> items;
  std::map<std::string, JsonValue> members;

  // The member `name`, or null when absent or when this is not an object.
  const JsonValue* find(std::string_view name) const;
};

// Parses one JSON document (surrounding white space allowed). On failure *error names the byte
// offset.
bool parseJson(std::string_view text, JsonValue* out, std::string* error);

// Appends `text` as a JSON string (quotes, escapes; bytes that are not UTF-8 pass as they are).
void appendJsonQuoted(std::string& out, std::string_view text);

}  // namespace urlskip::publish

#endif  // URLSKIP_TOOLS_PUBLISH_JSON_H_
