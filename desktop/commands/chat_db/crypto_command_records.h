// The JSON forms of the crypto commands' records, and their failures as command errors. The
// argument records arrive under the single key "input"; every member is a required string.
#pragma once

#include "desktop/commands/chat_db/crypto_commands.h"
#include "desktop/records/command_error.h"
#include "libs/json/schema.h"

namespace avno::desktop::chat_db {

// {"input": FieldInput}, {"input": PayloadEncryptInput}, {"input": PayloadDecryptInput}.
struct FieldArgs {
  FieldInput input;
};
struct PayloadEncryptArgs {
  PayloadEncryptInput input;
};
struct PayloadDecryptArgs {
  PayloadDecryptInput input;
};

const json::RecordSchema& json_schema(json::Tag<FieldInput>);           // "value", "keyB64"
const json::RecordSchema& json_schema(json::Tag<PayloadEncryptInput>);  // "value", "keyB64"
// "encryptedDataB64", "headerB64", "keyB64"
const json::RecordSchema& json_schema(json::Tag<PayloadDecryptInput>);
// Written {"encryptedData", "header"}, in that order.
const json::RecordSchema& json_schema(json::Tag<PayloadEncryptOutput>);
const json::RecordSchema& json_schema(json::Tag<FieldArgs>);
const json::RecordSchema& json_schema(json::Tag<PayloadEncryptArgs>);
const json::RecordSchema& json_schema(json::Tag<PayloadDecryptArgs>);

}  // namespace avno::desktop::chat_db
