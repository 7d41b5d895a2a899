// Fuzz target: the animation file reader, from the text of a file to the
// frames it gives a scene, the way qzrender runs it: read the file, check it
// against a scene (every key applied), put the first, a middle and the last
// frame into copies of the scene, find the first frame too deep for a small
// frame, and write the animation back.
//
// Any input may be refused, but only with an AnimationError or a SceneError;
// anything else that escapes, a crash, a sanitizer report or a hang is a
// finding. So is an animation whose written text does not read back to the
// very same text.
//
// Input layout: the animation file's text. The scene (the Mandelbrot
// through the five-band ramp, with a second Mandelbrot to connect) is read
// once; its plug-ins are never loaded.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "animation.h"
#include "fuzz_input.h"
#include "network_builder.h"
#include "parser.h"

namespace {

qzscene::Scene scene;
int root = -1;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char pattern[] = "/tmp/qzfuzz-animation-XXXXXX";
  if (mkdtemp(pattern) == nullptr)
    qzfuzz::fail("cannot make a folder for the scene");
  const std::string folder = pattern;
  std::ofstream(folder + "/scene.mi")
      << "link \"qzFractalMandelbrot.so\"\nlink \"qzFractalColorizerArea5.so\"\n"
         "$include \"qzFractalMandelbrot.mi\"\n$include \"qzFractalColorizerArea5.mi\"\n"
         "shader \"other\" \"qzFractalMandelbrot\" (\"iterations\" 50)\n"
         "shader \"fractal\" \"qzFractalMandelbrot\" (\"left\" -2, \"right\" 1, \"bottom\" -1.5, \"top\" 1.5)\n"
         "shader \"ramp\" \"qzFractalColorizerArea5\" (\"value\" = \"fractal\")\n";
  try {
    scene = qzscene::readScene(folder + "/scene.mi", qzscene::SearchPath({QZ_PLUGIN_DIR}),
                               qzscene::SearchPath({QZ_DECLARATION_DIR}));
    root = qzscene::chooseRoot(scene, "");
  } catch (const qzscene::SceneError &) {
    qzfuzz::fail("cannot read the scene");
  }
  std::system(("rm -rf '" + folder + "'").c_str());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  qzanim::Animation animation;
  try {
    animation = qzanim::readAnimation(text, "anim.json");
  } catch (const qzanim::AnimationError &) {
    return 0; // the expected way to refuse an input
  }
  const std::string written = qzanim::animationText(animation);
  if (qzanim::animationText(qzanim::readAnimation(written, "written.json")) != written)
    qzfuzz::fail("the animation's text does not read back to itself");
  try {
    qzanim::checkAnimation(scene, root, animation);
    const int first = qzanim::firstFrame(animation), last = qzanim::lastFrame(animation);
    for (const int frame : {first, first + (last - first) / 2, last}) {
      qzscene::Scene copy = scene;
      qzanim::applyFrame(copy, root, animation, frame);
      qzscene::buildNetwork(copy, root);
    }
    // Every frame's view: bounded, as a fuzz input may span a million frames.
    if (last - first < 10000)
      qzanim::firstUnresolvedFrame(scene, root, animation, 64, 48);
  } catch (const qzanim::AnimationError &) {
  } catch (const qzscene::SceneError &) {
  }
  return 0;
}
