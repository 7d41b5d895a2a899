/*
 * Bridges a parsed Scene to the host runtime. Tools name parameters and sources as
 * "INSTANCE.PARAM" or "INSTANCE.MEMBER"; findParameter and resolveSource turn these into indexes,
 * and setParameterValue or connectParameter rewrite an instance's assignments. buildNetwork then
 * lays out every instance's parameters from defaults and assignments, resolving connections by
 * name again. loadNetwork hands that layout to qzhost and maps a failure back to a link,
 * parameter, instance or the scene file. Connections are stored only as source names, so
 * readsResultOf and networkInstances resolve each one with findSource while walking an explicit
 * stack.
 */
#include "network_builder.h"

#include <cstring>

#include "token_stream.h"
#include "values.h"

namespace qzscene {
namespace {

// Where a parameter of an instance got its value: the assignment, or the
// declaration's default.
Location parameterLocation(const Scene &scene, int instance, int parameter) {
  // An assignment takes precedence over the default. For a connection, the location named is where
  // the source name was written, not the parameter name.
  const Instance &at = scene.instances[instance];
  if (const Assignment *assignment = at.find(parameter))
    return assignment->connected ? assignment->sourceLocation : assignment->location;
  return scene.declarations[at.declaration].parameters[parameter].location;
}

// Line and column 0 name the scene file as a whole, for errors tied to no statement.
Location sceneLocation(const Scene &scene) { return Location{std::make_shared<const std::string>(scene.path), 0, 0}; }

} // namespace

void applyOverride(Scene &scene, const std::string &option) {
  // Every error below names the whole --param option as a command-line value.
  const Location where = commandLineLocation("--param " + option);
  const size_t equals = option.find('=');
  // The last '.' before '=' splits instance from parameter, so a '.' in the value does not count.
  // For "fractal.iterations=0.5", equals is 18 and dot is 7. Empty instance or parameter names are
  // refused.
  const size_t dot = equals == std::string::npos ? std::string::npos : option.rfind('.', equals);
  if (equals == std::string::npos || dot == std::string::npos || dot == 0 || dot + 1 == equals)
    throw SceneError(where, "expected INSTANCE.PARAM=VALUE");
  const ParameterRef parameter = findParameter(scene, option.substr(0, equals), where);
  setParameterValue(scene, parameter, readParameterValue(scene, parameter, option.substr(equals + 1), where), where);
}

ParameterRef findParameter(const Scene &scene, const std::string &name, const Location &where) {
  // The last '.' separates the two, so "a.b.c" means parameter c of an instance named "a.b".
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size())
    throw SceneError(where, "expected INSTANCE.PARAM, found \"" + shownText(name) + "\"");
  const std::string instanceName = name.substr(0, dot);
  const std::string parameterName = name.substr(dot + 1);
  const int index = scene.findInstance(instanceName);
  if (index < 0)
    throw SceneError(where, "the scene has no shader instance \"" + shownText(instanceName) + "\"");
  const Declaration &declaration = scene.declarations[scene.instances[index].declaration];
  const int parameter = declaration.find(parameterName);
  if (parameter < 0)
    throw SceneError(where,
                     "shader \"" + declaration.name + "\" has no parameter \"" + shownText(parameterName) + "\"");
  return {index, parameter};
}

Value readParameterValue(const Scene &scene, ParameterRef parameter, const std::string &text, const Location &where) {
  const ParameterDeclaration &declared =
      scene.declarations[scene.instances[parameter.instance].declaration].parameters[parameter.parameter];
  // The value is lexed as a text of its own, with the option's description as its file name, so
  // lexer errors name the option too.
  TokenStream tokens(text, where.describe(), where.commandLine);
  const Value value = readValue(tokens, declared.type, "parameter \"" + declared.name + "\"");
  // Anything after the one value, such as the 6 in "5 6" for an integer, is refused.
  const Token rest = tokens.next();
  if (rest.kind != Token::Kind::End)
    throw SceneError(where, "unexpected " + rest.describe() + " after the value");
  return value;
}

void setParameterValue(Scene &scene, ParameterRef parameter, const Value &value, const Location &where) {
  const ParameterDeclaration &declared =
      scene.declarations[scene.instances[parameter.instance].declaration].parameters[parameter.parameter];
  // The texture space is the value's first four bytes. A space at or above
  // qzhost::kMaxTextureSpaces is refused here, before the scene changes.
  if (isTextureSpace(declared)) {
    int32_t space = 0;
    std::memcpy(&space, value.data(), sizeof space);
    if (space >= qzhost::kMaxTextureSpaces)
      throw SceneError(where, "texture space " + std::to_string(space) +
                                  " is not served: qzrender gives every sample texture spaces 0 to " +
                                  std::to_string(qzhost::kMaxTextureSpaces - 1));
  }
  // A fresh assignment replaces an existing one whole. That clears connected and source, so a
  // value overrides an earlier connection.
  Assignment assignment;
  assignment.parameter = parameter.parameter;
  assignment.location = where;
  assignment.value = value;
  Instance &instance = scene.instances[parameter.instance];
  if (Assignment *existing = instance.find(parameter.parameter))
    *existing = assignment;
  else
    instance.assignments.push_back(assignment);
}

SourceRef resolveSource(const Scene &scene, const std::string &source, const Location &where) {
  // When findSource resolves the name, that is the answer. Everything below only chooses which
  // error to throw.
  const SourceRef found = findSource(scene, source);
  if (found.instance >= 0)
    return found;
  const size_t dot = source.rfind('.');
  // Without a '.', the whole name already failed as an instance, so the missing-instance message
  // applies.
  const int instance = dot == std::string::npos ? -1 : scene.findInstance(source.substr(0, dot));
  if (instance < 0)
    throw SceneError(where, "the scene has no shader instance \"" + shownText(source) + "\"");
  const Declaration &declaration = scene.declarations[scene.instances[instance].declaration];
  const std::string member = shownText(source.substr(dot + 1));
  if (declaration.members.empty())
    throw SceneError(where, "shader instance \"" + shownText(source.substr(0, dot)) + "\" gives a " +
                                qzhost::valueTypeName(declaration.result) + ", not a struct: it has no member \"" +
                                member + "\"");
  std::string members;
  for (const qzhost::ResultMember &known : declaration.members)
    members += (members.empty() ? "" : ", ") + known.name;
  throw SceneError(where,
                   "shader \"" + declaration.name + "\" has no member \"" + member + "\" (it has " + members + ")");
}

ValueType sourceType(const Scene &scene, SourceRef source) {
  const Declaration &declaration = scene.declarations[scene.instances[source.instance].declaration];
  // A plain result has no members, so source.member is not read; for a struct it indexes members.
  return declaration.members.empty() ? declaration.result : declaration.members[source.member].type;
}

void connectParameter(Scene &scene, ParameterRef parameter, const std::string &source, const Location &where,
                      bool checkCycle) {
  const SourceRef from = resolveSource(scene, source, where);
  Instance &instance = scene.instances[parameter.instance];
  const ParameterDeclaration &declared = scene.declarations[instance.declaration].parameters[parameter.parameter];
  const ValueType result = sourceType(scene, from);
  // Types must match exactly; nothing converts between scalar, integer and color.
  if (result != declared.type)
    throw SceneError(where, "shader instance \"" + source + "\" gives a " + qzhost::valueTypeName(result) +
                                ", but parameter \"" + declared.name + "\" is a " +
                                qzhost::valueTypeName(declared.type));
  // The cycle check comes before the assignment is touched, so a refused connection leaves the
  // instance as it was.
  if (checkCycle)
    checkConnectionCycle(scene, parameter, source, where);
  Assignment *assignment = instance.find(parameter.parameter);
  if (!assignment) {
    // The pointer is taken after emplace_back, so any reallocation of assignments cannot leave it
    // dangling.
    assignment = &instance.assignments.emplace_back();
    assignment->parameter = parameter.parameter;
  }
  assignment->connected = true;
  assignment->source = source;
  // The constant is cleared so a connected assignment carries no stale value.
  assignment->value = Value{};
  assignment->location = assignment->sourceLocation = where;
}

void checkConnectionCycle(const Scene &scene, ParameterRef parameter, const std::string &source,
                          const Location &where) {
  // Connecting a parameter of instance P to source S closes a cycle when S already reads P,
  // directly or through others, or is P itself. With A reading B, connecting a parameter of B to A
  // is refused.
  if (readsResultOf(scene, findSource(scene, source).instance, parameter.instance))
    throw SceneError(where, "connecting it to \"" + shownText(source) + "\" makes a cycle");
}

bool isTextureSpace(const ParameterDeclaration &parameter) {
  return parameter.type == ValueType::Integer && parameter.name == "texSpace";
}

int chooseRoot(const Scene &scene, const std::string &rootName) {
  // A named root resolves like any source: "INSTANCE.MEMBER" gives the instance here and the
  // member through chooseRootMember.
  if (!rootName.empty())
    return resolveSource(scene, rootName, commandLineLocation("--shader " + rootName)).instance;
  if (scene.instances.empty())
    throw SceneError(sceneLocation(scene), "the scene defines no shader instance to render");
  // With no name, the last instance the scene defines is rendered.
  return static_cast<int>(scene.instances.size()) - 1;
}

int chooseRootMember(const Scene &scene, const std::string &rootName) {
  return rootName.empty() ? 0 : resolveSource(scene, rootName, commandLineLocation("--shader " + rootName)).member;
}

qzhost::NetworkDescription buildNetwork(const Scene &scene, int root, int rootMember) {
  qzhost::NetworkDescription description;
  // Libraries keep the order of the link statements, which is the index a library load error
  // reports.
  for (const Link &link : scene.links)
    description.libraries.push_back(link.path);
  description.root = root;
  description.rootMember = rootMember;
  for (const Instance &instance : scene.instances) {
    const Declaration &declaration = scene.declarations[instance.declaration];
    qzhost::InstanceDescription &out = description.instances.emplace_back();
    out.name = instance.name;
    out.shader = declaration.name;
    out.declaredVersion = declaration.version;
    out.result = declaration.result;
    out.members = declaration.members;
    // Defaults are laid out first, in declaration order, so out.parameters[p] matches the
    // parameter index p that assignments carry.
    for (const ParameterDeclaration &parameter : declaration.parameters) {
      qzhost::ParameterDescription &field = out.parameters.emplace_back();
      field.name = parameter.name;
      field.type = parameter.type;
      field.value = parameter.defaultValue;
      field.textureSpace = isTextureSpace(parameter);
    }
    for (const Assignment &assignment : instance.assignments) {
      qzhost::ParameterDescription &field = out.parameters[assignment.parameter];
      if (!assignment.connected) {
        field.value = assignment.value;
        continue;
      }
      // A connection name that no longer resolves throws here, at the place where the source was
      // written.
      const SourceRef source = resolveSource(scene, assignment.source, assignment.sourceLocation);
      field.connection = source.instance;
      field.member = source.member;
    }
  }
  return description;
}

std::unique_ptr<qzhost::Network> loadNetwork(const Scene &scene, int root, int rootMember) {
  const qzhost::NetworkDescription description = buildNetwork(scene, root, rootMember);
  qzhost::LoadError error;
  std::unique_ptr<qzhost::Network> network = qzhost::Network::load(description, &error);
  if (network)
    return network;
  // Library and parameter errors point at their own statement. Instance errors fall through to the
  // bounds-checked instance lookup and then to the scene file.
  switch (error.subject) {
  case qzhost::LoadError::Subject::Library:
    // at() throws std::out_of_range for an index outside links instead of reading past it.
    throw LibraryLoadError(scene.links.at(error.index).location, error.message);
  case qzhost::LoadError::Subject::Parameter:
    throw SceneError(parameterLocation(scene, error.index, error.parameter), error.message);
  case qzhost::LoadError::Subject::Instance:
    break;
  }
  if (error.index >= 0 && error.index < static_cast<int>(scene.instances.size()))
    throw SceneError(scene.instances[error.index].location, error.message);
  throw SceneError(sceneLocation(scene), error.message);
}

bool readsResultOf(const Scene &scene, int from, int to) {
  // seen limits the walk to visiting each instance once, even when connections loop.
  std::vector<char> seen(scene.instances.size(), 0);
  std::vector<int> pending{from};
  while (!pending.empty()) {
    const int at = pending.back();
    pending.pop_back();
    // Tested before seen, so from == to reports true at once.
    if (at == to)
      return true;
    if (seen[at])
      continue;
    seen[at] = 1;
    for (const Assignment &assignment : scene.instances[at].assignments)
      if (assignment.connected)
        if (const int source = findSource(scene, assignment.source).instance; source >= 0)
          pending.push_back(source);
  }
  return false;
}

std::vector<int> networkInstances(const Scene &scene, int root) {
  // Depth first from the root, each instance once, feeding instances after
  // the ones they feed.
  std::vector<char> listed(scene.instances.size(), 0);
  std::vector<int> order;
  std::vector<int> pending{root};
  while (!pending.empty()) {
    const int at = pending.back();
    pending.pop_back();
    // An instance can be pushed twice before it is listed; its second pop is skipped here.
    if (listed[at])
      continue;
    listed[at] = 1;
    order.push_back(at);
    for (const Assignment &assignment : scene.instances[at].assignments)
      if (assignment.connected) {
        const int source = findSource(scene, assignment.source).instance;
        if (source >= 0 && !listed[source])
          pending.push_back(source);
      }
  }
  return order;
}

std::string describeNetwork(const Scene &scene, int root) {
  std::string text;
  for (int index : networkInstances(scene, root)) {
    const Instance &instance = scene.instances[index];
    const Declaration &declaration = scene.declarations[instance.declaration];
    text += instance.name + " " + declaration.name + " (";
    for (size_t p = 0; p < declaration.parameters.size(); ++p) {
      const ParameterDeclaration &parameter = declaration.parameters[p];
      const Assignment *assignment = instance.find(static_cast<int>(p));
      // Each parameter is written as its name and then either "= SOURCE" or its formatted value,
      // separated by ", ".
      text += (p ? ", " : "") + parameter.name + " ";
      if (assignment && assignment->connected)
        text += "= " + assignment->source;
      else
        text += formatValue(assignment ? assignment->value : parameter.defaultValue, parameter.type);
    }
    text += ")\n";
  }
  return text;
}

std::vector<std::string> valuesOutsideRanges(const Scene &scene, int root) {
  std::vector<std::string> found;
  for (int index : networkInstances(scene, root)) {
    const Instance &instance = scene.instances[index];
    const Declaration &declaration = scene.declarations[instance.declaration];
    // Only declarations with a gui section have ranges to check.
    if (!declaration.gui)
      continue;
    for (size_t p = 0; p < declaration.parameters.size(); ++p) {
      const ParameterDeclaration &parameter = declaration.parameters[p];
      const GuiControl *control = declaration.gui->find(parameter.name);
      const Assignment *assignment = instance.find(static_cast<int>(p));
      // Parameters without a control have no range. Connected parameters take their value from
      // another instance, so there is nothing to check.
      if (!control || (assignment && assignment->connected))
        continue;
      const Value &value = assignment ? assignment->value : parameter.defaultValue;
      if (outsideRange(*control, parameter.type, value))
        found.push_back(instance.name + "." + parameter.name + " " + formatValue(value, parameter.type) +
                        " is outside its range " + rangeText(*control, parameter.type));
    }
  }
  return found;
}

} // namespace qzscene
