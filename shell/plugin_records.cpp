/*
 * Ties each record to its JSON form through a schema that lists its member pointers and their
 * names in the text. Each macro use defines the `json_schema` overload that the header declares
 * for that type, and the JSON layer picks the overload by the type's tag when a record is read or
 * written. A member without a row here is unknown to that layer, so a new member needs a row as
 * well.
 */
#include "shell/plugin_records.h"

namespace avno::shell {

// The schema is a function-local static: it is built once, on the first call, even when several
// threads ask together, and the returned reference stays valid afterwards. `#Type` makes the C++
// name the schema's name, so renaming a struct changes that too. The field list is variadic
// because its commas would otherwise split it into separate macro parameters.
#define AVNO_RECORD(Type, ...)                                                         \
  const json::RecordSchema& json_schema(json::Tag<Type>) {                             \
    static const json::RecordSchema schema{.name = #Type, .fields = {__VA_ARGS__}};    \
    return schema;                                                                     \
  }

// The text names are spelled out because some differ from the members, such as eventId for
// `event_id`. The std::optional members are listed without `json::defaulted`.
AVNO_RECORD(PathArgs, json::field<&PathArgs::path>("path"))
AVNO_RECORD(MkdirOptions, json::field<&MkdirOptions::recursive>("recursive", json::defaulted))
AVNO_RECORD(MkdirArgs, json::field<&MkdirArgs::path>("path"), json::field<&MkdirArgs::options>("options"))
AVNO_RECORD(JoinArgs, json::field<&JoinArgs::paths>("paths"))
AVNO_RECORD(ResolveDirectoryArgs, json::field<&ResolveDirectoryArgs::directory>("directory"))
AVNO_RECORD(UrlArgs, json::field<&UrlArgs::url>("url"))
AVNO_RECORD(LabelArgs, json::field<&LabelArgs::label>("label"))
AVNO_RECORD(RidArgs, json::field<&RidArgs::rid>("rid"))
AVNO_RECORD(ListenArgs, json::field<&ListenArgs::event>("event"),
            json::field<&ListenArgs::target>("target", json::defaulted),
            json::field<&ListenArgs::handler>("handler"))
AVNO_RECORD(UnlistenArgs, json::field<&UnlistenArgs::event>("event"),
            json::field<&UnlistenArgs::event_id>("eventId"))
AVNO_RECORD(DialogFilter, json::field<&DialogFilter::name>("name"),
            json::field<&DialogFilter::extensions>("extensions", json::defaulted))
AVNO_RECORD(DialogOptions, json::field<&DialogOptions::directory>("directory", json::defaulted),
            json::field<&DialogOptions::multiple>("multiple", json::defaulted),
            json::field<&DialogOptions::recursive>("recursive", json::defaulted),
            json::field<&DialogOptions::filters>("filters", json::defaulted),
            json::field<&DialogOptions::default_path>("defaultPath"),
            json::field<&DialogOptions::title>("title"))
AVNO_RECORD(DialogArgs, json::field<&DialogArgs::options>("options", json::defaulted))
AVNO_RECORD(WriteFileOptions, json::field<&WriteFileOptions::append>("append", json::defaulted))
AVNO_RECORD(InstallArgs, json::field<&InstallArgs::on_event>("onEvent", json::defaulted),
            json::field<&InstallArgs::rid>("rid"))
AVNO_RECORD(UpdateOffer, json::field<&UpdateOffer::rid>("rid"),
            json::field<&UpdateOffer::current_version>("currentVersion"),
            json::field<&UpdateOffer::version>("version"), json::field<&UpdateOffer::date>("date"),
            json::field<&UpdateOffer::body>("body"), json::field<&UpdateOffer::raw_json>("rawJson"))
AVNO_RECORD(ReleasePlatform, json::field<&ReleasePlatform::url>("url"),
            json::field<&ReleasePlatform::signature>("signature"))
AVNO_RECORD(ReleaseDescription, json::field<&ReleaseDescription::version>("version"),
            json::field<&ReleaseDescription::notes>("notes"),
            json::field<&ReleaseDescription::pub_date>("pub_date"),
            json::field<&ReleaseDescription::platforms>("platforms"))

#undef AVNO_RECORD

}  // namespace avno::shell
