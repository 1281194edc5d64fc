#include "lib/yaml/parser.h"

#include <new>
#include <string>

#include "lib/yaml/errors.h"

namespace yaml {

Event::~Event() { reset(); }

void Event::reset() {
  if (held_) yaml_event_delete(&event_);
  held_ = false;
  event_ = yaml_event_t{};
}

Parser::Parser(std::string_view input) {
  if (!yaml_parser_initialize(&parser_)) throw std::bad_alloc();
  yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(input.data()), input.size());
}

Parser::~Parser() { yaml_parser_delete(&parser_); }

void Parser::Next(Event& event) {
  event.reset();
  if (!yaml_parser_parse(&parser_, &event.event_)) fail();
  event.held_ = true;
  if (event.Type() == YAML_DOCUMENT_START_EVENT) {
    // libyaml also takes "%YAML 1.2"; this reader implements 1.1 alone.
    const yaml_version_directive_t* version = event.Raw().data.document_start.version_directive;
    if (version != nullptr && (version->major != 1 || version->minor != 1))
      throw Error("yaml: line " + std::to_string(event.Line()) + ": found incompatible YAML document");
  }
}

void Parser::fail() {
  if (parser_.error == YAML_MEMORY_ERROR) throw std::bad_alloc();
  std::string problem = parser_.problem != nullptr ? parser_.problem : "unknown problem parsing YAML content";
  // A reader error (bad encoding, control character) carries a byte offset, not a position.
  if (parser_.error == YAML_READER_ERROR) throw Error("yaml: " + problem);
  throw Error("yaml: line " + std::to_string(parser_.problem_mark.line + 1) + ": " + problem);
}

}  // namespace yaml
