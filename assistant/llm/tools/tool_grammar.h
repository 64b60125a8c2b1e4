// The grammar (llama.cpp GBNF, root rule "root") that constrains a tool call to well-formed
// calls of the declared tools, in the prompt's tool format: exactly the text the parser reads
// back. Pure and thread-safe.
#pragma once

#include <expected>
#include <string>

#include "assistant/llm/generation_error.h"
#include "assistant/llm/sampler_chain.h"
#include "assistant/llm/tools/tool_format.h"
#include "assistant/records/tool_records.h"

namespace avno::llm {

// The grammar text. `allowed_only` leaves out tools missing from the request's allowed list.
// Errors: `unsupported` "This model lacks its native tool-call tokens" when a call marker is not
// one token of `vocab`; `invalid_input` "No tool can be called with this request" when every
// tool is left out.
std::expected<std::string, GenerationError> build_tool_grammar(ToolFormat format,
                                                               const records::ToolRequest& request,
                                                               bool allowed_only,
                                                               const VocabLookup& vocab);

// The grammar of `request` for `model`'s vocabulary compiled into a grammar sampler (root
// "root"); `restricted` keeps only the allowed tools. Errors: those of `build_tool_grammar`, and
// those of `compile_tool_grammar`. Worker thread.
std::expected<SamplerChain, GenerationError> build_tool_grammar_sampler(
    ToolFormat format, const records::ToolRequest& request, const llama_model* model,
    bool restricted);

// `grammar` compiled into a grammar sampler (root "root") for `vocab`; `invalid_input` "Invalid
// tool grammar: " and the reason llama.cpp logged when it refuses the text. Worker thread.
std::expected<SamplerChain, GenerationError> compile_tool_grammar(const llama_vocab* vocab,
                                                                  const std::string& grammar);

// `text` as a grammar string literal.
std::string grammar_literal(std::string_view text);

// The value expression of an integer from 1 to `max`, without leading zeros.
std::string integer_expression(std::uint32_t max);

}  // namespace avno::llm
