#pragma once

#include <yaml.h>

#include <string_view>

namespace yaml {

/// One libyaml event, released when it goes out of scope.
class Event {
 public:
  Event() = default;
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  /// What kind of event this is.
  yaml_event_type_t Type() const { return event_.type; }
  /// The libyaml record: anchors, tags, values and marks.
  const yaml_event_t& Raw() const { return event_; }
  /// The line on which the event begins, counted from 1.
  int Line() const { return static_cast<int>(event_.start_mark.line) + 1; }

 private:
  friend class Parser;
  void reset();

  yaml_event_t event_{};
  bool held_ = false;
};

/// A libyaml event parser over a YAML 1.1 character stream (UTF-8, or UTF-16 with a byte-order
/// mark). The input must outlive the parser.
class Parser {
 public:
  explicit Parser(std::string_view input);
  ~Parser();
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  /// Replaces event with the next event of the stream. Throws yaml::Error with "yaml: line N: problem"
  /// for a syntax error and for a "%YAML" directive other than 1.1.
  void Next(Event& event);

 private:
  [[noreturn]] void fail();

  yaml_parser_t parser_{};
};

}  // namespace yaml
