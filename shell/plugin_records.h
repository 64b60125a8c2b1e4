// The argument and answer records of the plugin calls the pages make, and the release
// description the updater reads. Declared once; read and written by the JSON record layer.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "libs/json/schema.h"

namespace avno::shell {

// Shared by the read, exists and remove operations and the opener's open_path. The path is the
// page's own text, not yet checked against a scope.
struct PathArgs {
  std::string path;
};
struct MkdirOptions {
  bool recursive = false;
};
struct MkdirArgs {
  std::string path;
  // Absent options count as not recursive; fs_mkdir tests the optional before it reads the flag.
  std::optional<MkdirOptions> options;
};
struct JoinArgs {
  // Joined in order, with empty parts skipped. A later part with a leading slash does not restart
  // the path: "/a" and "/b" give "/a/b", while "a" and "../b" give "b".
  std::vector<std::string> paths;
};
struct ResolveDirectoryArgs {
  // "Temp" is accepted too and creates its folder; other names are answered with an error.
  std::string directory;  // "AppData"
};
struct UrlArgs {
  std::string url;
};
struct LabelArgs {
  std::string label;
};
struct RidArgs {
  // Ids start at 1, so the default 0 matches no update.
  std::uint64_t rid = 0;
};
struct ListenArgs {
  std::string event;
  json::Value target;
  std::uint64_t handler = 0;
};
struct UnlistenArgs {
  std::string event;
  std::uint64_t event_id = 0;
};
struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};
struct DialogOptions {
  bool directory = false;
  bool multiple = false;
  bool recursive = false;
  std::vector<DialogFilter> filters;
  std::optional<std::string> default_path;
  std::optional<std::string> title;
};
struct DialogArgs {
  DialogOptions options;
};
struct WriteFileOptions {
  // fs_write_file refuses true, since it replaces whole files.
  bool append = false;
};
struct InstallArgs {
  json::Value on_event;
  std::uint64_t rid = 0;
};

// What "plugin:updater|check" answers for an offered update.
struct UpdateOffer {
  // The page sends this id back to install this very offer, or to release it.
  std::uint64_t rid = 0;
  std::string current_version;
  std::string version;
  // Filled from the release's `pub_date`, as `body` is from its `notes`; either stays unset when
  // the release leaves it out.
  std::optional<std::string> date;
  std::optional<std::string> body;
  json::Value raw_json;
};

// The release description at the update endpoint:
// {"version","notes","pub_date","platforms":{"linux-x86_64":{"url","signature"}}}; the signature
// is the Base64 text of the minisign signature file.
struct ReleasePlatform {
  std::string url;
  std::string signature;
};
struct ReleaseDescription {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::map<std::string, ReleasePlatform> platforms;
};

// The overloads differ only in their tag type. A new record needs a declaration here and a
// matching macro use in plugin_records.cpp, or reading it fails to build.
const json::RecordSchema& json_schema(json::Tag<PathArgs>);
const json::RecordSchema& json_schema(json::Tag<MkdirOptions>);
const json::RecordSchema& json_schema(json::Tag<MkdirArgs>);
const json::RecordSchema& json_schema(json::Tag<JoinArgs>);
const json::RecordSchema& json_schema(json::Tag<ResolveDirectoryArgs>);
const json::RecordSchema& json_schema(json::Tag<UrlArgs>);
const json::RecordSchema& json_schema(json::Tag<LabelArgs>);
const json::RecordSchema& json_schema(json::Tag<RidArgs>);
const json::RecordSchema& json_schema(json::Tag<ListenArgs>);
const json::RecordSchema& json_schema(json::Tag<UnlistenArgs>);
const json::RecordSchema& json_schema(json::Tag<DialogFilter>);
const json::RecordSchema& json_schema(json::Tag<DialogOptions>);
const json::RecordSchema& json_schema(json::Tag<DialogArgs>);
const json::RecordSchema& json_schema(json::Tag<WriteFileOptions>);
const json::RecordSchema& json_schema(json::Tag<InstallArgs>);
const json::RecordSchema& json_schema(json::Tag<UpdateOffer>);
const json::RecordSchema& json_schema(json::Tag<ReleasePlatform>);
const json::RecordSchema& json_schema(json::Tag<ReleaseDescription>);

}  // namespace avno::shell
