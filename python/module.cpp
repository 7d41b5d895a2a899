// _qzfractal: the C++ half of the Python package qzfractal. It reads scenes,
// sets parameters and renders through qzrender's own libraries (scene
// loading, host runtime, renderer, image writer), so that a script gets the
// floats qzrender writes and the messages qzrender prints. The package's
// __init__.py wraps it in the Python-facing classes.
#include <dlfcn.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "aov.h"
#include "frame_network.h"
#include "image_writer.h"
#include "install_paths.h"
#include "network_builder.h"
#include "numbers.h"
#include "output_file.h"
#include "png_encoder.h"
#include "qzhost/messages.h"
#include "recolour.h"
#include "render_limits.h"
#include "render_to_file.h"
#include "renderer.h"
#include "scene_loading.h"
#include "scene_text.h"
#include "values.h"

namespace py = pybind11;

namespace {

using qzrender::Image;
using qzrender::RenderSettings;

// --- where this package's plug-ins, declarations and libraries lie -------

// The folder of this module's own file.
std::filesystem::path moduleFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void *>(&moduleFolder), &info) == 0 || info.dli_fname == nullptr)
    return {};
  std::error_code error;
  const auto file = std::filesystem::canonical(info.dli_fname, error);
  return error ? std::filesystem::path() : file.parent_path();
}

// Installed, the package lies in <prefix>/lib/python3/dist-packages/qzfractal
// and its files as <prefix>/bin/qzrender finds them; in a build tree it lies
// in <build>/python/qzfractal, beside <build>/bin.
const qzrender::InstalledFolders &installed() {
  static const qzrender::InstalledFolders folders = [] {
    const std::filesystem::path here = moduleFolder();
    if (here.empty())
      return qzrender::InstalledFolders{};
    qzrender::InstalledFolders all = qzrender::installedFoldersFrom(here / QZ_BIN_FROM_PACKAGE);
    const qzrender::InstalledFolders build = qzrender::installedFoldersFrom(here / ".." / ".." / "bin");
    all.plugins.insert(all.plugins.end(), build.plugins.begin(), build.plugins.end());
    all.declarations.insert(all.declarations.end(), build.declarations.begin(), build.declarations.end());
    all.libraries.insert(all.libraries.end(), build.libraries.begin(), build.libraries.end());
    return all;
  }();
  return folders;
}

// The image module, loaded once for the process as qzrender loads it.
const qzrender::ImageModule &imageModule() {
  static std::mutex mutex;
  static std::optional<qzrender::ImageModule> module;
  std::lock_guard lock(mutex);
  if (!module)
    module = qzrender::loadImageModule(installed().libraries);
  return *module;
}

// --- errors ----------------------------------------------------------------

// qzfractal.SceneError, held for the life of the process (a py::object
// would be released after the interpreter is gone).
PyObject *sceneErrorType = nullptr;

// A SceneError's text is "FILE:LINE:COLUMN: error: TEXT" (or "NAME: error:
// TEXT" for a command-line value): qzfractal.SceneError(message, file, line,
// column, text).
[[noreturn]] void raiseSceneError(const qzscene::SceneError &error) {
  const std::string whole = error.what();
  const size_t marker = whole.find(": error: ");
  std::string place = marker == std::string::npos ? std::string() : whole.substr(0, marker);
  const std::string text = marker == std::string::npos ? whole : whole.substr(marker + 9);
  py::object file = py::none(), line = py::none(), column = py::none();
  // FILE:LINE:COLUMN, the file name itself possibly holding ':'.
  const size_t second = place.rfind(':');
  const size_t first = second == std::string::npos || second == 0 ? std::string::npos : place.rfind(':', second - 1);
  int64_t lineNumber = 0, columnNumber = 0;
  if (first != std::string::npos &&
      qzscene::readWholeNumber(place.substr(first + 1, second - first - 1), 1, INT32_MAX, &lineNumber) ==
          qzscene::NumberRead::ok &&
      qzscene::readWholeNumber(place.substr(second + 1), 1, INT32_MAX, &columnNumber) == qzscene::NumberRead::ok) {
    line = py::int_(lineNumber);
    column = py::int_(columnNumber);
    place = place.substr(0, first);
  }
  if (!place.empty())
    file = py::str(place);
  PyErr_SetObject(sceneErrorType, py::make_tuple(whole, file, line, column, text).ptr());
  throw py::error_already_set();
}

// --- numbers given as Python objects --------------------------------------

// Whole numbers are int and what says it is one through __index__ (NumPy's
// integer scalars); numbers besides are float and what converts through
// __float__ (NumPy's float32). Booleans, Python's or NumPy's, are neither.
bool isBoolean(py::handle value) {
  return PyBool_Check(value.ptr()) || std::string_view(Py_TYPE(value.ptr())->tp_name).starts_with("numpy.bool");
}
bool isInteger(py::handle value) {
  return !isBoolean(value) && (PyLong_Check(value.ptr()) || PyIndex_Check(value.ptr()));
}
bool isNumber(py::handle value) {
  if (isBoolean(value) || PyUnicode_Check(value.ptr()) || PyComplex_Check(value.ptr()))
    return false;
  const PyNumberMethods *number = Py_TYPE(value.ptr())->tp_as_number;
  return isInteger(value) || PyFloat_Check(value.ptr()) || (number != nullptr && number->nb_float != nullptr);
}

// A number (isNumber) as the scene language writes it: a whole number's
// digits, or the shortest text of the double it converts to.
std::string numberText(py::handle value) {
  if (isInteger(value))
    return py::str(py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr())));
  return py::str(py::float_(py::reinterpret_borrow<py::object>(value)));
}

// An argument that must be a whole number from `low` to `high`, refused
// with the words qzrender's options use.
int wholeNumber(const std::string &name, py::handle value, long long low, long long high) {
  if (!isInteger(value))
    throw py::type_error(name + ": expected a whole number, got " +
                         std::string(py::str(py::type::of(value).attr("__name__"))));
  const py::object whole = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!whole)
    throw py::error_already_set();
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(whole.ptr(), &overflow);
  if (overflow != 0 || number < low || number > high)
    throw py::value_error(name + ": " + std::string(py::str(value)) + " is outside " + std::to_string(low) + " to " +
                          std::to_string(high));
  return static_cast<int>(number);
}

// --- renders in flight when the interpreter exits ---------------------------

// A thread still inside render() when the interpreter finalises is ended by
// Python as it takes the GIL back (pthread_exit), an unwinding that starts
// in the destructor that takes it back: std::terminate. So at exit (atexit,
// before finalisation) every render in flight is cancelled and waited for
// until it holds the GIL again, and none starts after.
class RendersInFlight {
public:
  // False once the interpreter is exiting: the render must not start.
  bool enter(std::atomic<bool> *cancel) {
    std::lock_guard lock(mutex_);
    if (exiting_)
      return false;
    cancels_.push_back(cancel);
    return true;
  }
  void leave(std::atomic<bool> *cancel) {
    std::lock_guard lock(mutex_);
    std::erase(cancels_, cancel);
    if (cancels_.empty())
      idle_.notify_all();
  }
  bool exiting() const {
    std::lock_guard lock(mutex_);
    return exiting_;
  }
  // Called without the GIL, which the renders' progress calls may take.
  void cancelAllAndWait() {
    std::unique_lock lock(mutex_);
    exiting_ = true;
    for (std::atomic<bool> *cancel : cancels_)
      *cancel = true;
    idle_.wait(lock, [this] { return cancels_.empty(); });
  }

private:
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::vector<std::atomic<bool> *> cancels_;
  bool exiting_ = false;
};

// Never destroyed: renders may still leave it while the process exits.
RendersInFlight &rendersInFlight() {
  static auto *renders = new RendersInFlight;
  return *renders;
}

// Holds a render in the list from its start to the end of its work.
class RenderInFlight {
public:
  explicit RenderInFlight(std::atomic<bool> *cancel) : cancel_(cancel) {
    if (!rendersInFlight().enter(cancel))
      throw std::runtime_error("the interpreter is exiting; no render starts");
  }
  ~RenderInFlight() { rendersInFlight().leave(cancel_); }
  RenderInFlight(const RenderInFlight &) = delete;
  RenderInFlight &operator=(const RenderInFlight &) = delete;

private:
  std::atomic<bool> *cancel_;
};

// --- the scene ---------------------------------------------------------------

struct PyScene {
  qzscene::Scene scene;
  int root = -1;            // the scene's last instance: what qzrender renders without --shader
  mutable std::mutex mutex; // the scene is read by renders in other threads while it may change
  // The scene's plug-in libraries, held open while the scene lives: a render
  // whose connections changed loads its network anew, and a library that the
  // last network closed would be unloaded and loaded again each time, which
  // costs a loop of small renders milliseconds a render.
  std::vector<void *> heldLibraries;
  // The network of the last render, idle until the next: a render whose
  // network differs only in values (a loop over a parameter) gives it them
  // in place instead of loading anew. A render takes it out while it runs,
  // so two threads rendering the scene at once never share one.
  std::unique_ptr<qzrender::FrameNetwork> idleNetwork;

  PyScene() = default;
  PyScene(const PyScene &) = delete;
  PyScene &operator=(const PyScene &) = delete;
  ~PyScene() {
    for (void *library : heldLibraries)
      dlclose(library);
  }
};

// "INSTANCE.PARAM": the instance and the parameter's index in its
// declaration, found as every tool finds it; a ValueError with its message.
std::pair<int, int> findParameter(const qzscene::Scene &scene, const std::string &name) {
  try {
    const qzscene::ParameterRef found = qzscene::findParameter(scene, name, qzscene::commandLineLocation(name));
    return {found.instance, found.parameter};
  } catch (const qzscene::SceneError &error) {
    throw py::value_error(error.text());
  }
}

py::object plainValue(const qzscene::Value &value, qzhost::ValueType type) {
  float floats[4];
  int32_t integer = 0;
  switch (type) {
  case qzhost::ValueType::Scalar:
    std::memcpy(floats, value.data(), 4);
    return py::float_(static_cast<double>(floats[0]));
  case qzhost::ValueType::Integer:
    std::memcpy(&integer, value.data(), 4);
    return py::int_(integer);
  case qzhost::ValueType::Color:
    std::memcpy(floats, value.data(), 16);
    return py::make_tuple(static_cast<double>(floats[0]), static_cast<double>(floats[1]),
                          static_cast<double>(floats[2]), static_cast<double>(floats[3]));
  }
  return py::none();
}

// The Python value as the scene language's text, read by the same reader as
// --param; a value of the wrong Python type is a TypeError, with the
// reader's wording.
std::string valueText(py::handle value, qzhost::ValueType type, const std::string &parameterName, bool *wrongType) {
  *wrongType = false;
  if (py::isinstance<py::str>(value))
    return value.cast<std::string>();
  const std::string what = "parameter \"" + parameterName + "\"";
  const std::string typeName = py::str(py::type::of(value).attr("__name__"));
  switch (type) {
  case qzhost::ValueType::Scalar:
    if (!isNumber(value))
      throw py::type_error(what + " takes a scalar, found " + typeName);
    return numberText(value);
  case qzhost::ValueType::Integer:
    // A float goes to the reader, which refuses it in its own words.
    if (!isNumber(value))
      throw py::type_error(what + " takes an integer, found " + typeName);
    *wrongType = !isInteger(value);
    return numberText(value);
  case qzhost::ValueType::Color: {
    if (!py::isinstance<py::sequence>(value))
      throw py::type_error(what + " takes a color (3 or 4 numbers), found " + typeName);
    const py::sequence items = py::reinterpret_borrow<py::sequence>(value);
    if (items.size() != 3 && items.size() != 4)
      throw py::type_error(what + " takes a color (3 or 4 numbers), found " + std::to_string(items.size()) + " items");
    std::string text;
    for (const py::handle item : items) {
      if (!isNumber(item))
        throw py::type_error(what + " takes a color (3 or 4 numbers), found " +
                             std::string(py::str(py::type::of(item).attr("__name__"))));
      text += (text.empty() ? "" : " ") + numberText(item);
    }
    return text;
  }
  }
  return {};
}

PyScene *loadScene(const std::string &path, const std::vector<std::string> &libraryPath,
                   const std::vector<std::string> &includePath) {
  auto scene = std::make_unique<PyScene>();
  try {
    qzrender::LoadedScene loaded = qzrender::loadScene({path, libraryPath, includePath, {}, ""}, installed());
    scene->scene = std::move(loaded.scene);
    scene->root = loaded.root;
    for (const qzscene::Link &link : scene->scene.links)
      if (void *library = dlopen(link.path.c_str(), RTLD_NOW | RTLD_LOCAL))
        scene->heldLibraries.push_back(library);
  } catch (const qzscene::SceneError &error) {
    raiseSceneError(error);
  }
  return scene.release();
}

// Every instance with its parameters, as plain values, for the Python classes.
py::list describe(const PyScene &self) {
  std::lock_guard lock(self.mutex);
  const qzscene::Scene &scene = self.scene;
  py::list instances;
  for (const qzscene::Instance &instance : scene.instances) {
    const qzscene::Declaration &declaration = scene.declarations[instance.declaration];
    py::list parameters;
    for (size_t p = 0; p < declaration.parameters.size(); ++p) {
      const qzscene::ParameterDeclaration &parameter = declaration.parameters[p];
      const qzscene::Assignment *assignment = instance.find(static_cast<int>(p));
      py::object source = py::none();
      py::object value = plainValue(parameter.defaultValue, parameter.type);
      if (assignment && assignment->connected)
        source = py::str(assignment->source);
      else if (assignment)
        value = plainValue(assignment->value, parameter.type);
      parameters.append(py::make_tuple(parameter.name, qzhost::valueTypeName(parameter.type), value,
                                       plainValue(parameter.defaultValue, parameter.type), source));
    }
    const std::string result = declaration.members.empty() ? qzhost::valueTypeName(declaration.result) : "struct";
    instances.append(py::make_tuple(instance.name, declaration.name, result, parameters));
  }
  return instances;
}

void setValue(PyScene &self, const std::string &name, const py::object &value) {
  std::lock_guard lock(self.mutex);
  const auto [instance, parameter] = findParameter(self.scene, name);
  const qzscene::Declaration &declaration = self.scene.declarations[self.scene.instances[instance].declaration];
  const qzscene::ParameterDeclaration &declared = declaration.parameters[parameter];
  bool wrongType = false;
  const std::string text = valueText(value, declared.type, declared.name, &wrongType);
  // Applied to a copy, as --param applies it: a refused value leaves the
  // scene as it was.
  qzscene::Scene changed = self.scene;
  try {
    qzscene::applyOverride(changed, name + "=" + text);
  } catch (const qzscene::SceneError &error) {
    if (wrongType)
      throw py::type_error(name + ": " + error.text());
    throw py::value_error(name + ": " + error.text());
  }
  self.scene = std::move(changed);
}

// Connects INSTANCE.PARAM to the result of `source`, then checks the network
// as a render would load it (types, cycles, depth), so that a connection the
// runtime refuses is refused here and leaves the scene as it was.
void connect(PyScene &self, const std::string &name, const std::string &source) {
  std::lock_guard lock(self.mutex);
  const auto [instance, parameter] = findParameter(self.scene, name);
  qzscene::Scene changed = self.scene;
  // Under the GIL: another thread waiting for the scene's lock holds it.
  try {
    qzscene::connectParameter(changed, {instance, parameter}, source, qzscene::commandLineLocation(name));
    qzscene::loadNetwork(changed, self.root);
  } catch (const qzscene::SceneError &error) {
    throw py::value_error(name + ": " + error.text());
  }
  self.scene = std::move(changed);
}

std::string sceneText(const PyScene &self, const std::optional<std::string> &shader) {
  std::lock_guard lock(self.mutex);
  try {
    return qzscene::sceneText(self.scene, shader ? qzscene::chooseRoot(self.scene, *shader) : self.root);
  } catch (const qzscene::SceneError &error) {
    throw py::value_error(error.text());
  }
}

// --- rendering ---------------------------------------------------------------

// `threads` as a render takes it: every core when None.
int threadCount(const py::object &threads) {
  if (!threads.is_none())
    return wholeNumber("threads", threads, 1, qzrender::kMaxThreads);
  const unsigned cores = std::thread::hardware_concurrency();
  return cores ? static_cast<int>(std::min<unsigned>(cores, qzrender::kMaxThreads)) : 1;
}

// A copy of the scene, for a render to read while the scene changes, and
// the instance it renders: `shader`, or the scene's root. Under self.mutex.
int sceneAndRoot(const PyScene &self, const std::optional<std::string> &shader, qzscene::Scene *scene,
                 int *rootMember) {
  *scene = self.scene;
  try {
    *rootMember = shader ? qzscene::chooseRootMember(*scene, *shader) : 0;
    return shader ? qzscene::chooseRoot(*scene, *shader) : self.root;
  } catch (const qzscene::SceneError &error) {
    throw py::value_error(error.text());
  }
}

// The render's settings from render()'s arguments, every bound checked with
// qzrender's limits before anything is allocated.
RenderSettings renderSettings(const py::object &width, const py::object &height, const py::object &samples,
                              const py::object &contrast, const py::object &region, const py::object &threads,
                              bool *regionGiven) {
  RenderSettings settings;
  settings.width = wholeNumber("width", width, 1, qzrender::kMaxResolution);
  settings.height = wholeNumber("height", height, 1, qzrender::kMaxResolution);
  if (isInteger(samples)) {
    settings.samples = wholeNumber("samples", samples, 1, qzrender::kMaxSamples);
  } else if (py::isinstance<py::tuple>(samples) && py::len(samples) == 2) {
    const py::tuple pair = py::reinterpret_borrow<py::tuple>(samples);
    settings.samples = wholeNumber("samples", pair[0], 1, qzrender::kMaxSamples);
    settings.maxSamples = wholeNumber("samples", pair[1], 1, qzrender::kMaxSamples);
    if (settings.maxSamples < settings.samples)
      throw py::value_error("samples: " + std::to_string(settings.samples) + " " + std::to_string(settings.maxSamples) +
                            ": M must be N or more");
  } else {
    throw py::type_error("samples: expected N or a pair (N, M)");
  }
  if (!contrast.is_none()) {
    std::vector<py::handle> values;
    if (isNumber(contrast))
      values.assign(4, contrast);
    else if (py::isinstance<py::sequence>(contrast) && !py::isinstance<py::str>(contrast) && py::len(contrast) == 4)
      for (const py::handle item : contrast)
        values.push_back(item);
    else
      throw py::type_error("contrast: expected a number or 4 numbers (R G B A)");
    for (size_t c = 0; c < 4; ++c) {
      if (!isNumber(values[c]))
        throw py::type_error("contrast: expected a number or 4 numbers (R G B A)");
      const double number = values[c].cast<double>();
      const auto single = static_cast<float>(number);
      if (!std::isfinite(single))
        throw py::value_error("contrast: \"" + std::string(py::str(values[c])) + "\" is not a finite number");
      if (single < 0.0f)
        throw py::value_error("contrast: " + std::string(py::str(values[c])) + " is negative; a contrast is 0 or more");
      settings.contrast[c] = single + 0.0f;
    }
  }
  settings.threads = threadCount(threads);
  *regionGiven = !region.is_none();
  qzrender::Region &r = settings.region;
  if (*regionGiven) {
    if (!py::isinstance<py::sequence>(region) || py::isinstance<py::str>(region) || py::len(region) != 4)
      throw py::type_error("region: expected (X0, Y0, X1, Y1)");
    const py::sequence corners = py::reinterpret_borrow<py::sequence>(region);
    const int last = qzrender::kMaxResolution - 1;
    r = {wholeNumber("region", corners[0], 0, last), wholeNumber("region", corners[1], 0, last),
         wholeNumber("region", corners[2], 0, last), wholeNumber("region", corners[3], 0, last)};
    if (r.x0 > r.x1 || r.y0 > r.y1)
      throw py::value_error("region: X0 Y0 X1 Y1 must have X0 <= X1 and Y0 <= Y1");
    if (r.x1 >= settings.width || r.y1 >= settings.height)
      throw py::value_error("region: " + std::to_string(r.x0) + " " + std::to_string(r.y0) + " " +
                            std::to_string(r.x1) + " " + std::to_string(r.y1) + " lies outside the " +
                            std::to_string(settings.width) + "x" + std::to_string(settings.height) + " frame");
  } else {
    r = {0, 0, settings.width - 1, settings.height - 1};
  }
  const long long pixels = static_cast<long long>(r.width()) * r.height();
  if (pixels > qzrender::kMaxImagePixels)
    throw py::value_error(std::string(*regionGiven ? "region" : "width, height") + ": " + std::to_string(pixels) +
                          " pixels are more than the " + std::to_string(qzrender::kMaxImagePixels) +
                          " qzrender renders at once; split the frame with region");
  return settings;
}

// Renders, the GIL released; a Ctrl-C (Python's pending SIGINT) or an
// exception from `progress` sets the cancel flag, which stops the threads
// within a band of rows, and is raised once they have stopped. Returns the
// pixels as an array that owns the renderer's buffer, and what a writer
// needs to know of the render.
py::tuple render(PyScene &self, const py::object &width, const py::object &height, const py::object &samples,
                 const py::object &contrast, const std::optional<std::string> &shader, const py::object &region,
                 const py::object &threads, const py::object &progress, const std::vector<std::string> &aovs) {
  bool regionGiven = false;
  const RenderSettings settings = renderSettings(width, height, samples, contrast, region, threads, &regionGiven);
  if (!progress.is_none() && !PyCallable_Check(progress.ptr()))
    throw py::type_error("progress: expected a callable taking the fraction done");
  qzscene::Scene scene;
  int root = -1;
  int rootMember = 0; // shader="INSTANCE.MEMBER": one member of a struct result
  std::unique_ptr<qzrender::FrameNetwork> frameNetwork;
  {
    std::lock_guard lock(self.mutex);
    root = sceneAndRoot(self, shader, &scene, &rootMember);
    frameNetwork = std::move(self.idleNetwork);
  }
  std::vector<qzrender::AovOutput> outputs;
  try {
    for (const std::string &aov : aovs)
      outputs.push_back(qzrender::resolveAov(scene, root, aov));
  } catch (const qzscene::SceneError &error) {
    throw py::value_error(error.text());
  }
  if (!frameNetwork)
    frameNetwork = std::make_unique<qzrender::FrameNetwork>();
  // Handed back however the render ends, unless another render's came first.
  struct GiveBack {
    PyScene &scene;
    std::unique_ptr<qzrender::FrameNetwork> &network;
    ~GiveBack() {
      std::lock_guard lock(scene.mutex);
      if (!scene.idleNetwork)
        scene.idleNetwork = std::move(network);
    }
  } giveBack{self, frameNetwork};

  std::atomic<bool> cancel{false};
  std::optional<py::error_already_set> interrupted;
  const auto onProgress = [&](double done) {
    // The exiting interpreter has cancelled the render: no GIL to take.
    if (rendersInFlight().exiting())
      return;
    py::gil_scoped_acquire held;
    if (interrupted)
      return;
    try {
      if (PyErr_CheckSignals() != 0)
        throw py::error_already_set();
      if (!progress.is_none())
        progress(done);
    } catch (py::error_already_set &error) {
      interrupted.emplace(std::move(error));
      cancel = true;
    }
  };

  auto image = std::make_unique<Image>();
  qzrender::RenderStats stats;
  std::string warning;
  try {
    // In the list until the GIL is back (destroyed last): the exit waits
    // for it, so that the thread never waits for the GIL in a finalising
    // interpreter, which would end it with an unwinding from a destructor.
    const RenderInFlight inFlight(&cancel);
    py::gil_scoped_release released;
    // Fatal errors of this render alone, as qzrender counts them.
    const uint64_t fatalsBefore = qzhost::fatalReportsOnThisThread();
    const qzhost::Network &network = frameNetwork->prepare(scene, root, rootMember);
    if (outputs.empty()) {
      *image = qzrender::render(network, settings, onProgress, &stats, &cancel);
    } else {
      qzrender::FileRender request;
      request.render = settings;
      request.cancel = &cancel;
      request.aovs = outputs;
      *image = qzrender::renderInBands(scene, network, request, {}, onProgress, &stats);
    }
    if (stats.unservedTextureSpaces > 0)
      warning = "on " + std::to_string(stats.unservedTextureSpaces) +
                " samples a connected texSpace asked for a texture space beyond the " +
                std::to_string(network.textureSpaces()) + " served; it read -1 there";
    if (stats.fatalReports > 0 || qzhost::fatalReportsOnThisThread() != fatalsBefore)
      throw std::runtime_error("a shader reported a fatal error; no image made");
  } catch (const qzrender::RenderCancelled &) {
    if (interrupted)
      throw std::move(*interrupted);
    throw std::runtime_error("the render was cancelled");
  } catch (const qzscene::SceneError &error) {
    raiseSceneError(error);
  }
  if (interrupted) // the last progress call saw it after every row was done
    throw std::move(*interrupted);
  if (!warning.empty())
    PyErr_WarnEx(PyExc_RuntimeWarning, warning.c_str(), 1);

  // The array owns the renderer's buffer: no copy.
  Image *owned = image.release();
  py::capsule keeper(owned, [](void *pointer) { delete static_cast<Image *>(pointer); });
  std::vector<py::ssize_t> shape{owned->height, owned->width, owned->channels};
  py::array_t<float> array(shape, owned->pixels.data(), keeper);

  py::dict info;
  info["frame"] = py::make_tuple(settings.width, settings.height);
  info["region"] = py::make_tuple(settings.region.x0, settings.region.y0, settings.region.x1, settings.region.y1);
  info["region_given"] = regionGiven;
  info["samples"] = settings.adaptive() ? py::object(py::make_tuple(settings.samples, settings.maxSamples))
                                        : py::object(py::int_(settings.samples));
  info["contrast"] =
      py::make_tuple(settings.contrast[0], settings.contrast[1], settings.contrast[2], settings.contrast[3]);
  info["sample_count"] = stats.samples;
  info["seconds"] = stats.seconds; // the renderer's own time, as qzrender's summary gives it
  info["scene"] = scene.path;
  info["shader"] = shader ? *shader : scene.instances[root].name;
  info["parameters"] = qzscene::describeNetwork(scene, root);
  // Each output channel as an array of its own, (rows, columns).
  py::dict channels;
  for (size_t a = 0; a < outputs.size(); ++a) {
    py::array_t<float> plane(std::vector<py::ssize_t>{owned->height, owned->width});
    float *out = plane.mutable_data();
    for (size_t pixel = 0; pixel < static_cast<size_t>(owned->width) * owned->height; ++pixel)
      out[pixel] = owned->extra[pixel * outputs.size() + a];
    channels[py::str(outputs[a].name)] = plane;
  }
  return py::make_tuple(array, info, channels);
}

// Recolours a samples file with the scene's values, as qzrender --recolour
// does, into an array: the GIL released, band by band.
py::array_t<float> recolour(PyScene &self, const std::string &path, const std::optional<std::string> &shader,
                            const py::object &threads) {
  qzscene::Scene scene;
  int root = -1, rootMember = 0;
  {
    std::lock_guard lock(self.mutex);
    root = sceneAndRoot(self, shader, &scene, &rootMember);
  }
  auto image = std::make_unique<Image>();
  try {
    py::gil_scoped_release released;
    qzrender::Recolouring recolouring(scene, root, imageModule(), path, threadCount(threads), rootMember);
    const qzrender::Region &region = recolouring.settings().region;
    if (static_cast<long long>(region.width()) * region.height() > qzrender::kMaxImagePixels)
      throw std::runtime_error("the samples file's region is more pixels than an array of qzrender's holds");
    image->width = region.width();
    image->height = region.height();
    image->channels = recolouring.channels();
    image->pixels.resize(static_cast<size_t>(image->width) * image->height * image->channels);
    for (int row = 0; row < image->height; row += recolouring.bandRows())
      recolouring.rows(row, std::min(recolouring.bandRows(), image->height - row),
                       image->pixels.data() + static_cast<size_t>(row) * image->width * image->channels);
  } catch (const qzscene::SceneError &error) {
    raiseSceneError(error);
  } catch (const std::runtime_error &error) {
    throw py::value_error(error.what());
  }
  Image *owned = image.release();
  py::capsule keeper(owned, [](void *pointer) { delete static_cast<Image *>(pointer); });
  return py::array_t<float>(std::vector<py::ssize_t>{owned->height, owned->width, owned->channels},
                            owned->pixels.data(), keeper);
}

// --- images ------------------------------------------------------------------

// A float32 array of shape (H, W) or (H, W, C), C 1 or 4, C-contiguous, as
// an Image; `what` names the argument in messages.
Image imageFrom(py::handle object, const char *what) {
  if (!py::isinstance<py::array>(object))
    throw py::type_error(std::string(what) + ": expected a numpy.ndarray of float32");
  const py::array array = py::reinterpret_borrow<py::array>(object);
  if (!array.dtype().is(py::dtype::of<float>()))
    throw py::type_error(std::string(what) + ": expected float32 values, got " + std::string(py::str(array.dtype())));
  if (array.ndim() != 2 && array.ndim() != 3)
    throw py::value_error(std::string(what) + ": expected shape (height, width) or (height, width, channels), got " +
                          std::to_string(array.ndim()) + " dimensions");
  const py::ssize_t channels = array.ndim() == 3 ? array.shape(2) : 1;
  if (channels != 1 && channels != 4)
    throw py::value_error(std::string(what) + ": " + std::to_string(channels) +
                          " channels; images have 1 (a scalar or integer result) or 4 (RGBA)");
  if (!(array.flags() & py::array::c_style))
    throw py::value_error(std::string(what) + ": the array is not C-contiguous (numpy.ascontiguousarray makes it so)");
  if (array.shape(0) < 1 || array.shape(1) < 1 || array.shape(0) > qzrender::kMaxResolution ||
      array.shape(1) > qzrender::kMaxResolution)
    throw py::value_error(std::string(what) + ": width and height must be 1 to " +
                          std::to_string(qzrender::kMaxResolution));
  Image image;
  image.height = static_cast<int>(array.shape(0));
  image.width = static_cast<int>(array.shape(1));
  image.channels = static_cast<int>(channels);
  const auto *data = static_cast<const float *>(array.data());
  image.pixels.assign(data, data + static_cast<size_t>(image.width) * image.height * image.channels);
  return image;
}

py::array_t<uint8_t> srgb8(const py::object &object) {
  const Image image = imageFrom(object, "srgb8");
  const std::vector<uint8_t> bytes = qzrender::lookBytes(image);
  py::array_t<uint8_t> out(std::vector<py::ssize_t>{image.height, image.width, image.channels});
  std::memcpy(out.mutable_data(), bytes.data(), bytes.size());
  return out;
}

py::bytes pngBytes(const py::object &object) {
  const Image image = imageFrom(object, "png");
  const std::string png = qzrender::encodePng(qzrender::lookBytes(image), image.width, image.height, image.channels);
  return py::bytes(png);
}

// Writes through qzrender's image output: the format from the extension,
// the file complete under its name or not at all. `info` is what render()
// told of the image (frame, region, sampling, scene), or None.
void writeImage(const std::string &path, const py::object &object, const py::object &info) {
  if (const std::string problem = qzrender::checkImageName(path); !problem.empty())
    throw py::value_error(problem);
  const Image image = imageFrom(object, "write_image");
  RenderSettings settings;
  settings.width = image.width;
  settings.height = image.height;
  settings.region = {0, 0, image.width - 1, image.height - 1};
  settings.threads = 1;
  qzrender::ImageMetadata metadata;
  metadata.sampleCount = static_cast<uint64_t>(image.width) * image.height;
  if (!info.is_none()) {
    const py::dict d = info.cast<py::dict>();
    const auto frame = d["frame"].cast<std::pair<int, int>>();
    const auto region = d["region"].cast<std::tuple<int, int, int, int>>();
    settings.width = frame.first;
    settings.height = frame.second;
    settings.region = {std::get<0>(region), std::get<1>(region), std::get<2>(region), std::get<3>(region)};
    if (settings.region.width() != image.width || settings.region.height() != image.height ||
        settings.region.x1 >= settings.width || settings.region.y1 >= settings.height)
      throw py::value_error("write_image: the array's shape does not match its render's region");
    const py::object samples = d["samples"];
    if (py::isinstance<py::tuple>(samples)) {
      settings.samples = samples.cast<py::tuple>()[0].cast<int>();
      settings.maxSamples = samples.cast<py::tuple>()[1].cast<int>();
    } else {
      settings.samples = samples.cast<int>();
    }
    const auto contrast = d["contrast"].cast<std::array<float, 4>>();
    settings.contrast = contrast;
    metadata.scene = d["scene"].cast<std::string>();
    metadata.shader = d["shader"].cast<std::string>();
    metadata.parameters = d["parameters"].cast<std::string>();
    metadata.sampleCount = d["sample_count"].cast<uint64_t>();
  }
  metadata.dateTime = qzrender::imageDateTime();
  const bool needsModule = qzrender::needsImageModule(path);
  py::gil_scoped_release released;
  const qzrender::ImageModule *module = needsModule ? &imageModule() : nullptr;
  qzrender::OutputFile output(path);
  qzrender::writeImage(output.temporaryPath(), path, image, settings, metadata, module);
  output.commit();
}

// The control hints of a parameter's declaration (its `gui` section), as
// qzexplore reads them: "label", "category", "hidden" and "range" (a pair
// in the parameter's type) where the control gives them, and every
// attribute as written under "attributes" (name to a list of texts). Empty
// when the declaration has no control for the parameter.
py::dict controlHints(const PyScene &self, const std::string &name) {
  std::lock_guard lock(self.mutex);
  const auto [instance, parameter] = findParameter(self.scene, name);
  const qzscene::Declaration &declaration = self.scene.declarations[self.scene.instances[instance].declaration];
  py::dict hints;
  const qzscene::GuiControl *control =
      declaration.gui ? declaration.gui->find(declaration.parameters[parameter].name) : nullptr;
  if (!control)
    return hints;
  const qzhost::ValueType type = declaration.parameters[parameter].type;
  if (!control->label.empty())
    hints["label"] = control->label;
  if (!control->category.empty())
    hints["category"] = control->category;
  hints["hidden"] = control->hidden;
  if (control->hasRange)
    hints["range"] = py::make_tuple(plainValue(control->rangeMin, type), plainValue(control->rangeMax, type));
  py::dict attributes;
  for (const qzscene::GuiAttribute &attribute : control->attributes) {
    py::list values;
    for (const qzscene::GuiValue &value : attribute.values)
      values.append(value.text);
    attributes[py::str(attribute.name)] = values;
  }
  hints["attributes"] = attributes;
  return hints;
}

} // namespace

PYBIND11_MODULE(_qzfractal, m) {
  m.doc() = "The C++ half of qzfractal; use the package qzfractal.";
  sceneErrorType = py::object(py::module_::import("qzfractal._errors").attr("SceneError")).release().ptr();
  qzhost::setMessageLevel(qzhost::MessageLevel::Warnings);
  py::module_::import("atexit").attr("register")(py::cpp_function([] {
    py::gil_scoped_release released;
    rendersInFlight().cancelAllAndWait();
  }));

  py::class_<PyScene>(m, "_Scene")
      .def(py::init(&loadScene), py::arg("path"), py::arg("library_path"), py::arg("include_path"))
      .def_property_readonly("path", [](const PyScene &self) { return self.scene.path; })
      .def_property_readonly("root", [](const PyScene &self) { return self.scene.instances[self.root].name; })
      .def("describe", &describe)
      .def("set", &setValue)
      .def("connect", &connect)
      .def("text", &sceneText, py::arg("shader") = py::none())
      .def("control_hints", &controlHints)
      .def("render", &render, py::arg("width"), py::arg("height"), py::arg("samples"), py::arg("contrast"),
           py::arg("shader"), py::arg("region"), py::arg("threads"), py::arg("progress"), py::arg("aovs"))
      .def("recolour", &recolour, py::arg("path"), py::arg("shader"), py::arg("threads"));
  m.def("srgb8", &srgb8);
  m.def("png_bytes", &pngBytes);
  m.def("write_image", &writeImage, py::arg("path"), py::arg("array"), py::arg("info") = py::none());
  m.attr("max_resolution") = qzrender::kMaxResolution;
  m.attr("max_image_pixels") = qzrender::kMaxImagePixels;
}
