// A scene as read from its file: the libraries it links, the shaders it
// declares and the shader instances it defines, each with where it was
// written.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "qzhost/network_description.h"
#include "qzhost/value_type.h"
#include "scene_error.h"

namespace qzscene {

using qzhost::ValueType;

// A value as it lies in a parameter block: 4 bytes of a scalar or integer,
// or the 16 of a colour (r, g, b, a).
using Value = std::array<unsigned char, 16>;

struct Link {
  std::string path; // found on the library search path
  Location location;
  std::string name; // as the scene wrote it
};

// An $include of the scene file itself (not of a file it includes).
struct Include {
  std::string name; // as the scene wrote it
};

struct ParameterDeclaration {
  std::string name;
  ValueType type = ValueType::Scalar;
  Value defaultValue{}; // zeros when the declaration gives none
  Location location;
};

// One value of a gui attribute as written: a quoted string, a number or a
// word, kept so that the section can be written out again.
struct GuiValue {
  enum class Kind { String, Number, Word };
  Kind kind = Kind::String;
  std::string text;
  bool operator==(const GuiValue &) const = default;
};

struct GuiAttribute {
  std::string name;
  std::vector<GuiValue> values;
  bool operator==(const GuiAttribute &) const = default;
};

// A `control` of a declaration's gui section: the hints a front end reads
// for one parameter (or "Global", the shader as a whole). Every attribute is
// kept as written; those qzfractal's tools read are also held here, checked.
struct GuiControl {
  std::string parameter; // a parameter's name, or "Global"
  std::string type;
  std::vector<GuiAttribute> attributes;
  std::string label;    // "uiName"; empty when not given
  std::string category; // "category"; empty when not given
  bool hidden = false;  // "hidden"
  bool hasRange = false;
  Value rangeMin{}, rangeMax{}; // "range", in the parameter's type (scalar or integer)
  Location location;
};

struct Gui {
  std::string name;
  std::vector<GuiControl> controls;
  Location location;

  // The control of `parameter` (or "Global"), or nullptr.
  const GuiControl *find(const std::string &parameter) const;
};

struct Declaration {
  std::string name;
  ValueType result = ValueType::Scalar; // a struct's: its first member's type
  // A struct result's members, in order (laid out as network_description.h
  // says); empty for a plain result.
  std::vector<qzhost::ResultMember> members;
  std::vector<ParameterDeclaration> parameters;
  int version = 1; // when the declaration has no `version`
  std::vector<std::string> apply;
  std::optional<Gui> gui; // when the declaration has a gui section
  Location location;

  // Index of the parameter named `name`, or -1.
  int find(const std::string &parameterName) const;
  // Index of the struct result's member named `name`, or -1.
  int findMember(const std::string &memberName) const;
};

// One parameter of an instance given a value or a connection.
struct Assignment {
  int parameter = -1; // in the declaration
  bool connected = false;
  Value value{};      // when not connected
  std::string source; // the feeding instance's name, or "INSTANCE.MEMBER", when connected
  Location location;  // of the parameter's name
  Location sourceLocation;
};

struct Instance {
  std::string name;
  int declaration = -1;
  std::vector<Assignment> assignments;
  Location location; // of the instance's name

  Assignment *find(int parameter);
  const Assignment *find(int parameter) const;
};

struct Scene {
  std::string path;
  std::vector<Link> links;
  std::vector<Include> includes;
  std::vector<Declaration> declarations;
  std::vector<Instance> instances;

  int findDeclaration(const std::string &name) const;
  int findInstance(const std::string &name) const;
};

// What a connection reads, or what is rendered: an instance's result, or one
// member of its struct result.
struct SourceRef {
  int instance = -1;
  int member = 0; // 0 also for the whole instance: its first member
};

// `name` read as "INSTANCE" or "INSTANCE.MEMBER": a name that is an
// instance's whole name is that instance (names may hold dots), otherwise
// the part after the last dot names a member. instance -1 when there is no
// such instance or member.
SourceRef findSource(const Scene &scene, const std::string &name);

} // namespace qzscene
