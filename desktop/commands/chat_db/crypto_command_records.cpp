/*
 * Maps the members of the crypto commands' records to their JSON keys, one json_schema overload
 * per record, picked by its Tag type. Each overload builds its table on the first call and returns
 * the same static object from then on, so the references stay valid and concurrent first calls are
 * safe. The key strings are the contract with the front end and must change together with it.
 */
#include "desktop/commands/chat_db/crypto_command_records.h"

namespace avno::desktop::chat_db {

using json::field;

// Serves both field directions: value holds plain text for encryption and the sealed field for
// decryption.
const json::RecordSchema& json_schema(json::Tag<FieldInput>) {
  static const json::RecordSchema schema{
      .name = "FieldInput",
      .fields = {field<&FieldInput::value>("value"), field<&FieldInput::key_b64>("keyB64")}};
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<PayloadEncryptInput>) {
  static const json::RecordSchema schema{
      .name = "PayloadEncryptInput",
      .fields = {field<&PayloadEncryptInput::value>("value"),
                 field<&PayloadEncryptInput::key_b64>("keyB64")}};
  return schema;
}

// The sealed data and its header travel as separate texts, and both are needed to open the
// payload.
const json::RecordSchema& json_schema(json::Tag<PayloadDecryptInput>) {
  static const json::RecordSchema schema{
      .name = "PayloadDecryptInput",
      .fields = {field<&PayloadDecryptInput::encrypted_data_b64>("encryptedDataB64"),
                 field<&PayloadDecryptInput::header_b64>("headerB64"),
                 field<&PayloadDecryptInput::key_b64>("keyB64")}};
  return schema;
}

// The order of the fields here is the order in which they are written.
const json::RecordSchema& json_schema(json::Tag<PayloadEncryptOutput>) {
  static const json::RecordSchema schema{
      .name = "PayloadEncryptOutput",
      .fields = {field<&PayloadEncryptOutput::encrypted_data>("encryptedData"),
                 field<&PayloadEncryptOutput::header>("header")}};
  return schema;
}

// Adds the outer level, so that {"input":{"value":"x","keyB64":"k"}} fills FieldArgs::input.
const json::RecordSchema& json_schema(json::Tag<FieldArgs>) {
  static const json::RecordSchema schema{.name = "FieldArgs",
                                         .fields = {field<&FieldArgs::input>("input")}};
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<PayloadEncryptArgs>) {
  static const json::RecordSchema schema{.name = "PayloadEncryptArgs",
                                         .fields = {field<&PayloadEncryptArgs::input>("input")}};
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<PayloadDecryptArgs>) {
  static const json::RecordSchema schema{.name = "PayloadDecryptArgs",
                                         .fields = {field<&PayloadDecryptArgs::input>("input")}};
  return schema;
}

}  // namespace avno::desktop::chat_db
