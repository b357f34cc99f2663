/*
 * Writes a Manifest as JSON text and reads it back with checks. manifestJson builds the text by
 * hand in a fixed order, so equal manifests give the same bytes; it takes digests and file names
 * as they are. parseManifest first parses the whole text into a JsonValue tree, then copies the
 * fields out through one FieldReader, which words the message for a missing or wrong field.
 * Reading stops at the first failure.
 */
#include "tools/publish/manifest.h"

#include <ctime>

#include "tools/publish/digest.h"
#include "tools/publish/json.h"

namespace urlskip::publish {
namespace {

// Writes the fields without braces or a trailing comma, so that each caller can put its own
// members in the same object; FieldReader::file reads them back from there.
void appendFileFields(std::string& out, const PublishedFile& file) {
  out += "\"file\":";
  appendJsonQuoted(out, file.file);
  out += ",\"sha256\":";
  appendJsonQuoted(out, file.sha256);
  out += ",\"size\":" + std::to_string(file.size);
}

// Copies typed fields out of parsed objects. A method that fails has already written its message
// to *error_, so calls can be chained with || and the first message stands.
class FieldReader {
 public:
  explicit FieldReader(std::string* error) : error_(error) {}

  bool number(const JsonValue& object, const char* name, uint64_t* out) {
    const JsonValue* value = object.find(name);
    if (value == nullptr || value->kind != JsonValue::Kind::kNumber) return fail(name, "a number");
    *out = value->number;
    return true;
  }
  bool text(const JsonValue& object, const char* name, std::string* out, bool optional = false) {
    const JsonValue* value = object.find(name);
    // An absent optional field leaves *out as it was; one that is present must still be a string,
    // so null is refused.
    if (value == nullptr && optional) return true;
    if (value == nullptr || value->kind != JsonValue::Kind::kString) return fail(name, "a text");
    *out = value->text;
    return true;
  }
  bool digest(const JsonValue& object, const char* name, std::string* out) {
    if (!text(object, name, out)) return false;
    return isSha256Hex(*out) || fail(name, "64 lower-case hexadecimal digits");
  }
  bool file(const JsonValue& object, PublishedFile* out) {
    if (!text(object, "file", &out->file) || !digest(object, "sha256", &out->sha256) ||
        !number(object, "size", &out->size)) {
      return false;
    }
    return isPlainFileName(out->file) || fail("file", "a plain file name");
  }
  const JsonValue* list(const JsonValue& object, const char* name) {
    const JsonValue* value = object.find(name);
    // An absent list reads as empty. The result may point at empty_, so it must not outlive this
    // reader, nor the tree that object belongs to.
    if (value == nullptr) return &empty_;
    if (value->kind != JsonValue::Kind::kArray) {
      fail(name, "a list");
      return nullptr;
    }
    for (const JsonValue& item : value->items) {
      if (item.kind != JsonValue::Kind::kObject) {
        fail(name, "a list of objects");
        return nullptr;
      }
    }
    return value;
  }
  // Always returns false, so that a check can end in "|| fail(...)".
  bool fail(const char* name, const char* what) {
    *error_ = std::string("the manifest's \"") + name + "\" is not " + what;
    return false;
  }

 private:
  std::string* error_;
  JsonValue empty_ = emptyList();

  static JsonValue emptyList() {
    JsonValue list;
    list.kind = JsonValue::Kind::kArray;
    return list;
  }
};

}  // namespace

// The first match wins. The pointer goes into deltas and must not be used once that vector
// changes.
const PublishedDelta* Manifest::deltaFrom(std::string_view fromSha256) const {
  for (const PublishedDelta& delta : deltas) {
    if (delta.fromSha256 == fromSha256) return &delta;
  }
  return nullptr;
}

bool isPlainFileName(std::string_view name) {
  // Refusing a leading dot rules out "." and ".."; the character test below lets no slash through,
  // so a name cannot leave its folder.
  if (name.empty() || name.size() > 200 || name[0] == '.') return false;
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_';
    if (!plain) return false;
  }
  return true;
}

std::string utcTimestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  // The text takes 20 characters and its ending null, which fit the buffer; the literal Z is right
  // because gmtime_r gives UTC.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::string manifestJson(const Manifest& m) {
  std::string out = "{\"format\":" + std::to_string(m.format) +
                    ",\"version\":" + std::to_string(m.version) + ",\"created\":";
  appendJsonQuoted(out, m.created);
  out += ",\n\"database\":{";
  appendFileFields(out, m.database);
  out += ",\"entries\":" + std::to_string(m.entries) + "},\n\"deltas\":[";
  for (size_t i = 0; i < m.deltas.size(); ++i) {
    const PublishedDelta& delta = m.deltas[i];
    // The comma goes before each item but the first, so the list has no trailing comma, which
    // parseJson would refuse.
    out += i == 0 ? "\n" : ",\n";
    out += "{\"fromVersion\":" + std::to_string(delta.fromVersion) + ",\"fromSha256\":";
    appendJsonQuoted(out, delta.fromSha256);
    out += ",";
    appendFileFields(out, delta.delta);
    out += "}";
  }
  out += "],\n\"previous\":[";
  for (size_t i = 0; i < m.previous.size(); ++i) {
    const PublishedVersion& version = m.previous[i];
    out += i == 0 ? "\n" : ",\n";
    out += "{\"version\":" + std::to_string(version.version) + ",";
    appendFileFields(out, version.database);
    out += ",\"entries\":" + std::to_string(version.entries) + "}";
  }
  out += "],\n\"sources\":[";
  for (size_t i = 0; i < m.sources.size(); ++i) {
    const SourceValidators& source = m.sources[i];
    out += i == 0 ? "\n" : ",\n";
    out += "{\"name\":";
    appendJsonQuoted(out, source.name);
    out += ",\"etag\":";
    appendJsonQuoted(out, source.etag);
    out += ",\"lastModified\":";
    appendJsonQuoted(out, source.lastModified);
    out += "}";
  }
  out += "]}\n";
  return out;
}

bool parseManifest(std::string_view text, Manifest* m, std::string* error) {
  JsonValue root;
  // Bad JSON leaves *m untouched; after this point a failure can leave it partly filled.
  if (!parseJson(text, &root, error)) return false;
  *m = Manifest();
  FieldReader read(error);
  if (root.kind != JsonValue::Kind::kObject) return read.fail("document", "an object");
  if (!read.number(root, "format", &m->format)) return false;
  // Tested before the other fields, so a manifest of an unknown format is reported as such and not
  // as having a wrong field.
  if (m->format != kManifestFormat) {
    *error = "the manifest's format " + std::to_string(m->format) + " is not known (expected " +
             std::to_string(kManifestFormat) + ")";
    return false;
  }
  if (!read.number(root, "version", &m->version) || !read.text(root, "created", &m->created)) {
    return false;
  }
  const JsonValue* database = root.find("database");
  if (database == nullptr || database->kind != JsonValue::Kind::kObject) {
    return read.fail("database", "an object");
  }
  if (!read.file(*database, &m->database) || !read.number(*database, "entries", &m->entries)) {
    return false;
  }
  const JsonValue* deltas = read.list(root, "deltas");
  const JsonValue* previous = deltas ? read.list(root, "previous") : nullptr;
  const JsonValue* sources = previous ? read.list(root, "sources") : nullptr;
  // Each list is read only when the one before it passed, so the first message is kept and this
  // one test covers all three.
  if (sources == nullptr) return false;
  for (const JsonValue& item : deltas->items) {
    PublishedDelta delta;
    if (!read.number(item, "fromVersion", &delta.fromVersion) ||
        !read.digest(item, "fromSha256", &delta.fromSha256) || !read.file(item, &delta.delta)) {
      return false;
    }
    m->deltas.push_back(std::move(delta));
  }
  for (const JsonValue& item : previous->items) {
    PublishedVersion version;
    if (!read.number(item, "version", &version.version) || !read.file(item, &version.database) ||
        !read.number(item, "entries", &version.entries)) {
      return false;
    }
    m->previous.push_back(std::move(version));
  }
  for (const JsonValue& item : sources->items) {
    SourceValidators source;
    if (!read.text(item, "name", &source.name) || !read.text(item, "etag", &source.etag, true) ||
        !read.text(item, "lastModified", &source.lastModified, true)) {
      return false;
    }
    m->sources.push_back(std::move(source));
  }
  return true;
}

}  // namespace urlskip::publish
