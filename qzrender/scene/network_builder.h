// Turns a scene into the network the host runtime loads: picks the instance
// to render, applies command-line overrides, resolves connections by name,
// and fills every parameter block from the declaration's defaults and the
// instance's values. Load errors of the runtime are mapped back to the place
// in the scene they concern.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qzhost/network.h"
#include "scene.h"

namespace qzscene {

// Applies `--param INSTANCE.PARAM=VALUE` (`option` is the whole argument
// after --param); the value replaces any value or connection the scene gave.
// Errors name the option.
void applyOverride(Scene &scene, const std::string &option);

// A parameter of an instance, named "INSTANCE.PARAM".
struct ParameterRef {
  int instance = -1;
  int parameter = -1; // in the instance's declaration
};

// The instance and parameter `name` names; SceneError at `where` when the
// scene has none such. The pieces --param and every other tool that sets a
// parameter by name share, so that they read and refuse alike.
ParameterRef findParameter(const Scene &scene, const std::string &name, const Location &where);

// `text` read as --param reads a value of the parameter's type (the scene
// language's form: "500", "0 0 0 1"); SceneError at `where` when it is none.
Value readParameterValue(const Scene &scene, ParameterRef parameter, const std::string &text, const Location &where);

// Gives the parameter its own value, replacing any value or connection;
// `where` is the place later messages about it name. SceneError at `where`
// for a texture space qzrender does not serve, as loading the network would
// refuse it. The one way every tool and the Python module set a value.
void setParameterValue(Scene &scene, ParameterRef parameter, const Value &value, const Location &where);

// The instance, and member, that `source` ("INSTANCE" or "INSTANCE.MEMBER",
// findSource) names; SceneError at `where` when the scene has no such
// instance, when the instance's result is not a struct, or when its struct
// has no such member. Every tool that reads a source or a rendered result
// by name reads it here.
SourceRef resolveSource(const Scene &scene, const std::string &source, const Location &where);

// The type of what `source` gives: the instance's result or the member's.
ValueType sourceType(const Scene &scene, SourceRef source);

// Connects the parameter to the result of the instance named `source`, or
// to one member of its struct result ("INSTANCE.MEMBER"), replacing any
// value or connection. SceneError at `where` when resolveSource refuses the
// name, when what it gives is not of the parameter's type, or when the
// connection would make a cycle; with `checkCycle` false the caller
// checks the cycles itself, with checkConnectionCycle once all its
// connections are in. The one way every tool and the Python module connect.
void connectParameter(Scene &scene, ParameterRef parameter, const std::string &source, const Location &where,
                      bool checkCycle = true);

// SceneError at `where` when the parameter's connection to `source` closes a
// cycle.
void checkConnectionCycle(const Scene &scene, ParameterRef parameter, const std::string &source, const Location &where);

// Whether the parameter is a texture space: an integer named texSpace, whose
// value the host runtime checks against the spaces it serves.
bool isTextureSpace(const ParameterDeclaration &parameter);

// The instance named `rootName` ("INSTANCE" or "INSTANCE.MEMBER"), or the
// last one when the name is empty. Throws SceneError naming `--shader` or
// the scene when there is none.
int chooseRoot(const Scene &scene, const std::string &rootName);
// The member of the root's struct result that `rootName` names; 0 (the
// first, or a plain result) when it names none.
int chooseRootMember(const Scene &scene, const std::string &rootName);

qzhost::NetworkDescription buildNetwork(const Scene &scene, int root, int rootMember = 0);

// Loads the network; a failure is thrown as a SceneError at its place.
std::unique_ptr<qzhost::Network> loadNetwork(const Scene &scene, int root, int rootMember = 0);

// Whether instance `from` reads `to`'s result, directly or not (or is
// `to`): a connection from `from` into `to` would make a cycle.
bool readsResultOf(const Scene &scene, int from, int to);

// The root and the instances it reads, directly or not, each once: the
// root first, every instance before those that feed it.
std::vector<int> networkInstances(const Scene &scene, int root);

// The instances the root depends on, one per line, with every parameter's
// value or connection: `ramp qzFractalColorizerArea5 (value = fractal, ...)`.
std::string describeNetwork(const Scene &scene, int root);

// One text per value of the root's network that lies outside the range its
// declaration's gui section gives: "fractal.iterations 120000 is outside its
// range 11 to 9999". Such values render all the same; tools warn of them.
std::vector<std::string> valuesOutsideRanges(const Scene &scene, int root);

} // namespace qzscene
