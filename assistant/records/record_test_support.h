#pragma once
// Test helpers: read a record from a command argument or from JSON text.

#include <string>

#include "libs/json/schema.h"

namespace avno::records::testing {

// Read as a command argument: the error message, or "" on success.
template <class T>
std::string arg_error(const std::string& text) {
  auto v = json::parse(text);
  if (!v) return "parse: " + v.error().text();
  auto r = json::from_value<T>(*v);
  return r ? "" : r.error().message;
}

// Read as a command argument and written again: the text, or the error message.
template <class T>
std::string round_trip(const std::string& text) {
  auto v = json::parse(text);
  if (!v) return "parse: " + v.error().text();
  auto r = json::from_value<T>(*v);
  return r ? json::to_text(*r) : r.error().message;
}

// Read from JSON text: the error text with its position, or "" on success.
template <class T>
std::string text_error(const std::string& text) {
  auto r = json::from_text<T>(text);
  return r ? "" : r.error().text();
}

struct Case {
  std::string input;
  std::string expected;
};

}  // namespace avno::records::testing
