// Every way a scene (with its includes and --param/--shader choices) can be
// wrong ends in one message at its place: FILE:LINE:COLUMN: error: TEXT.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "network_builder.h"
#include "parser.h"
#include "scene_folder.h"
#include "shown_text.h"

namespace {

using namespace qztest;

const std::string kTestShaders = "link \"qztest_shaders.so\"\n$include \"qztest_shaders.mi\"\n";
const std::string kMandelbrot = "link \"qzFractalMandelbrot.so\"\n$include \"qzFractalMandelbrot.mi\"\n";

// A declaration whose gui section's controls, from line 3 on, follow.
std::string withGui(const std::string &controls) {
  return "declare shader scalar \"s\" ( scalar \"p\", integer \"n\", color \"c\" )\ngui \"g\" {\n" + controls;
}

// The text before the first value, `control "p" "scalar" ("softRange"`, is 33 characters, and each
// value adds " 1". Value i's digit therefore sits at column 33 + 2i: for 257 values the last is at
// 547, the column GuiTooManyValues expects.
std::string manyValues(int count) {
  std::string values;
  for (int i = 0; i < count; ++i)
    values += " 1";
  // The control, the gui section and the declaration are all closed, so the value count is the
  // only rule broken.
  return "control \"p\" \"scalar\" (\"softRange\"" + values + ")\n}\nend declare\n";
}

// The opening `control "p" "scalar" (` is 22 characters. The attributes take 6 characters for a0,
// 8 each for a1..a9, 9 each for a10..a99 and 10 each for a100..a255: 22 + 6 + 72 + 810 + 1560 =
// 2470. The 257th attribute (i = 256) then has its ", " at 2471 and 2472 and its quote at 2473,
// the column GuiTooManyAttributes expects.
std::string manyAttributes(int count) {
  std::string list;
  for (int i = 0; i < count; ++i)
    list += (i ? ", \"a" : "\"a") + std::to_string(i) + "\" 1";
  return "control \"p\" \"scalar\" (" + list + ")\n}\nend declare\n";
}

// One table row. Rows are aggregate-initialized by position, so a row that needs only shader or
// padding still writes {} for each field before it.
struct SceneCase {
  const char *name;
  std::string scene; // written as scene.mi
  std::string expected;
  // Extra files written by name beside scene.mi: included files, cycle members and a file posing
  // as a library.
  std::vector<std::pair<std::string, std::string>> otherFiles = {};
  // --param texts, applied in this order after the scene is read.
  std::vector<std::string> overrides = {};
  // --shader text, handed to both chooseRoot and chooseRootMember; the rows that set it expect a
  // message placed at "--shader".
  std::string shader = {};
  // FileTooLarge uses 17u << 20, that is 17 × 1,048,576 = 17,825,792 bytes, one MiB past the 16
  // MiB limit its message names. It is kept as a count, so the table holds no string of that size.
  size_t padding = 0; // spaces appended when written: a large file made only by the case that runs
};

// The search resumes after the inserted text, so a replacement that contains from is not scanned
// again and cannot loop. For example, replacing "/d" with "/d/x" in "/d/a" gives "/d/x/a", and the
// next search starts at index 4 and finds nothing.
void replaceAll(std::string &text, const std::string &from, const std::string &to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Reads and loads the scene as qzrender does; the message with the folders
// named by their role.
std::string loadError(const SceneCase &c) {
  // The case's files are written into this folder, which also heads both search paths below.
  SceneFolder folder;
  // Trailing spaces lengthen the file without adding a statement.
  folder.write("scene.mi", c.scene + std::string(c.padding, ' '));
  for (const auto &[name, text] : c.otherFiles)
    folder.write(name, text);
  // Library search order: the scene's folder, then the test shaders, then the plug-in folder.
  // MissingLibrary expects the searched folders listed in this order.
  const qzscene::SearchPath libraries({folder.path(), QZ_TEST_SHADERS_DIR, QZ_PLUGIN_DIR});
  // Include search order, which MissingInclude expects to see listed once the placeholders are put
  // in.
  const qzscene::SearchPath includes({folder.path(), QZ_TEST_SCENES_DIR, QZ_DECLARATION_DIR});
  // A scene that loads without throwing yields this text. No expected message matches it, so such
  // a row fails and shows it.
  std::string message = "no error";
  try {
    // A row fails at the first of these steps whose rule it breaks: reading with includes, then
    // each override in turn, then root choice and loading. Only SceneError is caught; any other
    // exception fails the test itself.
    qzscene::Scene scene = qzscene::readScene(folder.file("scene.mi"), libraries, includes);
    for (const std::string &option : c.overrides)
      qzscene::applyOverride(scene, option);
    qzscene::loadNetwork(scene, qzscene::chooseRoot(scene, c.shader), qzscene::chooseRootMember(scene, c.shader));
  } catch (const qzscene::SceneError &error) {
    message = error.what();
  }
  // The folder with its slash goes first, which turns paths of files inside it into bare names
  // such as "scene.mi". Done the other way round, they would read "<scene folder>/scene.mi". The
  // bare folder path left over afterwards is the one that appears in search lists.
  replaceAll(message, folder.path() + "/", "");
  replaceAll(message, folder.path(), "<scene folder>");
  // Build-tree paths become fixed placeholders, so expected texts such as "<test
  // shaders>/qztest_shaders.so" in VersionMismatch hold wherever the tests are built.
  replaceAll(message, QZ_TEST_SHADERS_DIR, "<test shaders>");
  replaceAll(message, QZ_TEST_SCENES_DIR, "<test declarations>");
  replaceAll(message, QZ_PLUGIN_DIR, "<plugins>");
  replaceAll(message, QZ_DECLARATION_DIR, "<declarations>");
  return message;
}

// One $include line naming chainDEPTH.mi; deepIncludes(1) is the scene of IncludeTooDeep.
std::string deepIncludes(int depth) { return std::string("$include \"chain") + std::to_string(depth) + ".mi\"\n"; }

// Files chain1.mi to chainFILES.mi, each including the next, with the last holding only a comment.
// With 17 files the scene includes chain1 and chain16 includes chain17, the 17th level, so the
// error falls on chain16.mi:1:1.
std::vector<std::pair<std::string, std::string>> includeChain(int files) {
  std::vector<std::pair<std::string, std::string>> chain;
  for (int i = 1; i <= files; ++i)
    chain.emplace_back("chain" + std::to_string(i) + ".mi", i < files ? deepIncludes(i + 1) : "# end\n");
  return chain;
}

// Built once, on the first call, and kept for the rest of the process. Each row's name becomes a
// test name, so names must be unique and use only letters, digits and underscores.
const std::vector<SceneCase> &cases() {
  static const std::vector<SceneCase> all = {
      {"Unclosed", kTestShaders + "shader \"a\" \"qzTestScale\" ( \"value\" 1",
       "scene.mi:3:37: error: expected ',' or ')', found end of file"},
      {"UnknownStatement", "options \"opt\"\n",
       "scene.mi:1:1: error: unknown statement \"options\" (qzrender reads link, $include, declare shader and shader)"},
      {"UnknownCharacter", kTestShaders + "shader \"a\" \"qzTestScale\" ( \"value\" 1; )",
       "scene.mi:3:37: error: unexpected character ';'"},
      {"UnclosedString", "link \"qzFractalMandelbrot.so\n", "scene.mi:1:6: error: string is not closed on its line"},
      {"LongString", "link \"" + std::string(5000, 'x') + "\"\n",
       "scene.mi:1:6: error: string is longer than 4096 characters"},
      {"UnknownDirective", "$ifdef \"x\"\n", "scene.mi:1:1: error: unknown directive $ifdef (qzrender knows $include)"},
      {"UndeclaredShader", kTestShaders + "shader \"a\" \"qzTestNothing\" ()\n",
       "scene.mi:3:12: error: shader \"qzTestNothing\" is not declared"},
      {"DuplicateInstance", kTestShaders + "shader \"a\" \"qzTestScale\" ()\nshader \"a\" \"qzTestScale\" ()\n",
       "scene.mi:4:8: error: instance \"a\" is defined twice (first at scene.mi:3:8)"},
      {"UnknownParameter", kTestShaders + "shader \"a\" \"qzTestScale\" ( \"vlaue\" 1 )\n",
       "scene.mi:3:28: error: shader \"qzTestScale\" has no parameter \"vlaue\""},
      {"ParameterTwice", kTestShaders + "shader \"a\" \"qzTestScale\" ( \"value\" 1, \"value\" 2 )\n",
       "scene.mi:3:39: error: parameter \"value\" is given twice"},
      {"ScalarGivenText", kTestShaders + "shader \"a\" \"qzTestScale\" ( \"value\" \"one\" )\n",
       "scene.mi:3:36: error: parameter \"value\" takes a scalar, found \"one\""},
      {"IntegerGivenFraction", kTestShaders + "shader \"a\" \"qzTestInteger\" ( \"value\" 1.5 )\n",
       "scene.mi:3:38: error: parameter \"value\" takes an integer, found 1.5"},
      {"IntegerOutOfRange", kTestShaders + "shader \"a\" \"qzTestInteger\" ( \"value\" 3000000000 )\n",
       "scene.mi:3:38: error: integer 3000000000 is out of range (-2147483648 to 2147483647)"},
      {"ScalarOutOfRange", kTestShaders + "shader \"a\" \"qzTestScale\" ( \"value\" 1e39 )\n",
       "scene.mi:3:36: error: number 1e39 is out of range for a scalar"},
      {"ColorTooShort",
       kTestShaders + "declare shader color \"c\" ( color \"tint\" ) end declare\n"
                      "shader \"a\" \"c\" ( \"tint\" 1 0 )\n",
       "scene.mi:4:29: error: parameter \"tint\" takes a color (3 or 4 numbers), found )"},
      {"UnknownInstance", kTestShaders + "shader \"a\" \"qzTestScale\" ( \"value\" = \"nothing\" )\n",
       "scene.mi:3:38: error: the scene has no shader instance \"nothing\""},
      // Members of a struct result: "INSTANCE.MEMBER".
      {"UnknownMember",
       kTestShaders + "shader \"rec\" \"qzTestRecord\" ()\n"
                      "shader \"a\" \"qzTestScale\" ( \"value\" = \"rec.e\" )\n",
       "scene.mi:4:38: error: shader \"qzTestRecord\" has no member \"e\" (it has a, b, c, d)"},
      {"MemberOfTheWrongType",
       kTestShaders + "shader \"rec\" \"qzTestRecord\" ()\n"
                      "shader \"a\" \"qzTestScale\" ( \"value\" = \"rec.b\" )\n",
       "scene.mi:4:38: error: parameter \"value\" takes a scalar, but \"rec.b\" gives a color"},
      {"IntegerMemberIntoAScalar",
       kTestShaders + "shader \"rec\" \"qzTestRecord\" ()\n"
                      "shader \"a\" \"qzTestScale\" ( \"scale\" = \"rec.c\" )\n",
       "scene.mi:4:38: error: parameter \"scale\" takes a scalar, but \"rec.c\" gives an integer"},
      {"MemberOfANonStructShader",
       kTestShaders + "shader \"s\" \"qzTestScale\" ()\n"
                      "shader \"a\" \"qzTestScale\" ( \"value\" = \"s.a\" )\n",
       "scene.mi:4:38: error: shader instance \"s\" gives a scalar, not a struct: it has no member \"a\""},
      {"ShaderOptionUnknownMember",
       kTestShaders + "shader \"rec\" \"qzTestRecord\" ()\n",
       "--shader rec.z: error: shader \"qzTestRecord\" has no member \"z\" (it has a, b, c, d)",
       {},
       {},
       "rec.z"},
      {"StructMemberTwice", "declare shader struct { scalar \"a\", color \"a\" } \"s\" () end declare\n",
       "scene.mi:1:43: error: member \"a\" is declared twice"},
      {"StructWithoutMembers", "declare shader struct { } \"s\" () end declare\n",
       "scene.mi:1:25: error: expected a member type, found }"},
      {"StructTooLarge",
       "declare shader struct { color \"a\", color \"b\", color \"c\", color \"d\", scalar \"e\" } \"s\" ()\n"
       "end declare\n",
       "scene.mi:1:76: error: a struct result of more than 64 bytes (qzrender lays out at most that)"},
      {"ConnectionTypeMismatch",
       kTestShaders + "shader \"uv\" \"qzTestUv\" ()\n"
                      "shader \"a\" \"qzTestScale\" ( \"value\" = \"uv\" )\n",
       "scene.mi:4:38: error: parameter \"value\" takes a scalar, but \"uv\" gives a color"},
      {"ConnectionCycle",
       kTestShaders + "shader \"a\" \"qzTestScale\" ( \"value\" = \"b\" )\n"
                      "shader \"b\" \"qzTestScale\" ( \"scale\" = \"a\" )\n",
       "scene.mi:4:38: error: connection cycle: a.value <- b.scale <- a"},
      {"SelfConnection", kTestShaders + "shader \"a\" \"qzTestScale\" ( \"value\" = \"a\" )\n",
       "scene.mi:3:38: error: connection cycle: a.value <- a"},
      {"MissingLibrary", "link \"qzNothing.so\"\n",
       "scene.mi:1:6: error: cannot find library \"qzNothing.so\" (searched <scene folder>, <test shaders>, "
       "<plugins>)"},
      {"MissingInclude", "$include \"qzNothing.mi\"\n",
       "scene.mi:1:10: error: cannot find \"qzNothing.mi\" (searched <scene folder>, <test declarations>, "
       "<declarations>)"},
      {"NotALibrary",
       "link \"bogus.so\"\n" + kTestShaders + "shader \"a\" \"qzTestScale\" ()\n",
       "scene.mi:1:6: error: cannot load \"bogus.so\": ...",
       {{"bogus.so", "not a library"}}},
      {"LibraryWithoutShader", kTestShaders + "shader \"a\" \"qzTestMissing\" ()\n",
       "scene.mi:3:8: error: no linked library exports the shader \"qzTestMissing\""},
      {"VersionMismatch", kTestShaders + "shader \"a\" \"qzTestVersion2\" ()\n",
       "scene.mi:3:8: error: version mismatch: \"qzTestVersion2\" in \"<test shaders>/qztest_shaders.so\" is version "
       "2, its declaration says 1"},
      {"UnsupportedParameterType", "declare shader scalar \"s\" ( boolean \"on\" ) end declare\n",
       "scene.mi:1:29: error: unsupported parameter type \"boolean\" (qzrender supports scalar, integer and color)"},
      {"UnsupportedResultType", "declare shader vector \"s\" () end declare\n",
       "scene.mi:1:16: error: unsupported result type \"vector\" (qzrender supports scalar, integer and color)"},
      {"UnknownDeclarationOption", "declare shader scalar \"s\" () scanline on end declare\n",
       "scene.mi:1:30: error: unknown declaration option \"scanline\" (qzrender reads version and apply)"},
      {"ParameterDeclaredTwice", "declare shader scalar \"s\" ( scalar \"p\", integer \"p\" ) end declare\n",
       "scene.mi:1:49: error: parameter \"p\" is declared twice"},
      {"DeclaredDifferently",
       "declare shader scalar \"s\" ( scalar \"p\" ) end declare\n"
       "declare shader scalar \"s\" ( integer \"p\" ) end declare\n",
       "scene.mi:2:23: error: shader \"s\" is declared again, differently (first at scene.mi:1:23)"},
      {"TextureSpaceNotServed", kMandelbrot + "shader \"m\" \"qzFractalMandelbrot\" ( \"texSpace\" 64 )\n",
       "scene.mi:3:36: error: texture space 64 is not served: qzrender gives every sample texture spaces 0 to 63"},
      {"GuiUnterminated", withGui("control \"p\" \"scalar\" (\"uiName\" \"P\")\n"),
       "scene.mi:4:1: error: expected control or '}' in the gui section, found end of file"},
      {"GuiUnterminatedList", withGui("control \"p\" \"scalar\" (\"uiName\" \"P\"\n}\nend declare\n"),
       "scene.mi:4:1: error: gui attribute \"uiName\" of \"p\": expected a value, ',' or ')', found }"},
      {"GuiControlForNoParameter", withGui("control \"q\" \"scalar\" ()\n}\nend declare\n"),
       "scene.mi:3:9: error: gui control for \"q\", which shader \"s\" does not declare"},
      {"GuiControlTwice", withGui("control \"p\" \"scalar\" ()\ncontrol \"p\" \"scalar\" ()\n}\nend declare\n"),
       "scene.mi:4:9: error: gui control for \"p\" is given twice (first at scene.mi:3:9)"},
      {"GuiTypeNotTheParameters", withGui("control \"n\" \"scalar\" ()\n}\nend declare\n"),
       "scene.mi:3:13: error: gui control for \"n\" has type \"scalar\", but the parameter is \"integer\""},
      {"GuiGlobalTypeNotGlobal", withGui("control \"Global\" \"scalar\" ()\n}\nend declare\n"),
       "scene.mi:3:18: error: gui control for \"Global\" has type \"scalar\", but \"Global\" takes \"Global\""},
      {"GuiRangeMinAboveMax", withGui("control \"p\" \"scalar\" (\"range\" 1 0.5)\n}\nend declare\n"),
       "scene.mi:3:33: error: gui attribute \"range\" of \"p\": the minimum 1 exceeds the maximum 0.5"},
      {"GuiRangeOnColour", withGui("control \"c\" \"color\" (\"range\" 0 1)\n}\nend declare\n"),
       "scene.mi:3:22: error: gui attribute \"range\" of \"c\": a range applies to a scalar or integer parameter only"},
      {"GuiRangeOnGlobal", withGui("control \"Global\" \"Global\" (\"range\" 0 1)\n}\nend declare\n"),
       "scene.mi:3:28: error: gui attribute \"range\" of \"Global\": a range applies to a scalar or integer parameter "
       "only"},
      {"GuiRangeNotIntegers", withGui("control \"n\" \"integer\" (\"range\" 0 1.5)\n}\nend declare\n"),
       "scene.mi:3:34: error: gui attribute \"range\" of \"n\" takes an integer, found 1.5"},
      {"GuiRangeOneNumber", withGui("control \"p\" \"scalar\" (\"range\" 0)\n}\nend declare\n"),
       "scene.mi:3:32: error: gui attribute \"range\" of \"p\" takes a scalar, found )"},
      {"GuiRangeThreeNumbers", withGui("control \"p\" \"scalar\" (\"range\" 0 1 2)\n}\nend declare\n"),
       "scene.mi:3:35: error: gui attribute \"range\" of \"p\" takes two numbers, found a third value 2"},
      {"GuiRangeString", withGui("control \"p\" \"scalar\" (\"range\" \"0\" 1)\n}\nend declare\n"),
       "scene.mi:3:31: error: gui attribute \"range\" of \"p\" takes a scalar, found \"0\""},
      {"GuiLabelNotAString", withGui("control \"p\" \"scalar\" (\"uiName\" 3)\n}\nend declare\n"),
       "scene.mi:3:23: error: gui attribute \"uiName\" of \"p\" takes one string in double quotes"},
      {"GuiHiddenNotZeroOrOne", withGui("control \"p\" \"scalar\" (\"hidden\" 2)\n}\nend declare\n"),
       "scene.mi:3:23: error: gui attribute \"hidden\" of \"p\" takes nothing, 0 or 1"},
      {"GuiAttributeNotQuoted", withGui("control \"p\" \"scalar\" (uiName \"P\")\n}\nend declare\n"),
       "scene.mi:3:23: error: expected an attribute name in double quotes, found \"uiName\""},
      {"GuiTooManyValues", withGui(manyValues(257)),
       "scene.mi:3:547: error: gui attribute \"softRange\" of \"p\" has more than 256 values"},
      {"GuiTooManyAttributes", withGui(manyAttributes(257)),
       "scene.mi:3:2473: error: more than 256 attributes in one control"},
      {"GuiSecondSection", withGui("}\ngui \"h\" {\n}\nend declare\n"),
       "scene.mi:4:1: error: shader \"s\" has a second gui section (first at scene.mi:2:5)"},
      {"GuiWithoutBrace", "declare shader scalar \"s\" ( scalar \"p\" )\ngui \"g\" control\n",
       "scene.mi:2:9: error: expected '{', found \"control\""},
      {"IncludeCycle",
       "$include \"a.mi\"\n",
       "b.mi:1:10: error: $include cycle: \"a.mi\" is already being read",
       {{"a.mi", "# a\n$include \"b.mi\"\n"}, {"b.mi", "$include \"a.mi\"\n"}}},
      {"IncludeTooDeep", deepIncludes(1), "chain16.mi:1:1: error: $include nested more than 16 deep", includeChain(17)},
      {"FileTooLarge", "# big\n", "scene.mi: error: cannot read the file: larger than 16 MiB", {}, {}, {}, 17u << 20},
      {"NoInstance", kTestShaders, "scene.mi: error: the scene defines no shader instance to render"},
      {"UnknownRoot",
       kTestShaders + "shader \"a\" \"qzTestScale\" ()\n",
       "--shader b: error: the scene has no shader instance \"b\"",
       {},
       {},
       "b"},
      {"OverrideWithoutValue",
       kTestShaders + "shader \"a\" \"qzTestScale\" ()\n",
       "--param a.value: error: expected INSTANCE.PARAM=VALUE",
       {},
       {"a.value"}},
      {"OverrideUnknownInstance",
       kTestShaders + "shader \"a\" \"qzTestScale\" ()\n",
       "--param b.value=1: error: the scene has no shader instance \"b\"",
       {},
       {"b.value=1"}},
      {"OverrideUnknownParameter",
       kTestShaders + "shader \"a\" \"qzTestScale\" ()\n",
       "--param a.size=1: error: shader \"qzTestScale\" has no parameter \"size\"",
       {},
       {"a.size=1"}},
      {"OverrideWrongType",
       kTestShaders + "shader \"a\" \"qzTestInteger\" ()\n",
       "--param a.value=0.5: error: parameter \"value\" takes an integer, found 0.5",
       {},
       {"a.value=0.5"}},
      {"OverrideTrailingText",
       kTestShaders + "shader \"a\" \"qzTestScale\" ()\n",
       "--param a.value=1 2: error: unexpected 2 after the value",
       {},
       {"a.value=1 2"}},
  };
  return all;
}

// Argument-dependent lookup finds this in the row's namespace, so gtest prints only the row name
// on failure rather than every field, such as LongString's 5000-character scene.
void PrintTo(const SceneCase &c, std::ostream *out) { *out << c.name; }

// The fixture holds no state; each test reads its row through GetParam.
class SceneErrors : public ::testing::TestWithParam<SceneCase> {};

// An expected message ending in "..." is a prefix: the rest is the system
// loader's own words.
TEST_P(SceneErrors, OneMessageAtItsPlace) {
  // Each run writes its own files, so FileTooLarge's padding is written only when that row runs.
  const std::string message = loadError(GetParam());
  const std::string &expected = GetParam().expected;
  // For an expected text ending in "...", such as NotALibrary's "cannot load \"bogus.so\": ...",
  // only the part before the dots must match, and the full message is streamed on failure. An
  // expected text of three characters or fewer is always compared whole.
  if (expected.size() > 3 && expected.compare(expected.size() - 3, 3, "...") == 0)
    EXPECT_EQ(message.substr(0, expected.size() - 3), expected.substr(0, expected.size() - 3)) << message;
  else
    EXPECT_EQ(message, expected);
}

// Each row's name becomes the test suffix, as in Table/SceneErrors.OneMessageAtItsPlace/Unclosed.
INSTANTIATE_TEST_SUITE_P(Table, SceneErrors, ::testing::ValuesIn(cases()),
                         [](const auto &caseInfo) { return std::string(caseInfo.param.name); });

// Text from a file, a piece or a client reaches the terminal with every
// control character escaped, 8-bit ones (UTF-8 C1, a raw byte that is no UTF-8) included; any
// other character passes whole.
TEST(ShownText, ControlCharactersAreEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text, \xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8c\x80",
       "plain text, \xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8c\x80"},
      {"a\x1b]0;title\x07"
       "b\x1b[2J",
       "a\\x1b]0;title\\x07b\\x1b[2J"},
      {"one\ntwo\tthree\rfour", "one\\ntwo\\tthree\\rfour"},
      {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7f"},
      {"csi\xc2\x9b"
       "2J",
       "csi\\u009b2J"},
      {"raw\x9b"
       "2J",
       "raw\\x9b2J"},
      {"cut\xe2\x82", "cut\\xe2\\x82"},
      {"overlong\xc0\x9b", "overlong\\xc0\\x9b"},
  };
  for (const auto &[text, shown] : cases) {
    EXPECT_EQ(qzscene::printableText(text), shown);
    // Passing the shown text through again proves that escapes are never re-escaped, so a
    // backslash itself passes unchanged.
    EXPECT_EQ(qzscene::printableText(shown), shown); // escaping twice changes nothing
  }
}

// A scene message quotes names and paths as written; what reaches the
// terminal has them escaped, and a long name is cut without cutting a
// character in two.
TEST(ShownText, SceneMessagesAreEscapedAndCut) {
  // Both the command-line location and the message text carry control bytes, and what() escapes
  // each of them.
  const qzscene::SceneError error(qzscene::commandLineLocation("--shader \x1b[2J"), "no \x1b]0;x\x07 here");
  EXPECT_EQ(std::string(error.what()), "--shader \\x1b[2J: error: no \\x1b]0;x\\x07 here");
  // The input is 76 single-byte characters followed by three two-byte ones, 82 bytes in all. The
  // result keeps only the 76 and adds "...", so no byte of a two-byte character survives the cut.
  const std::string shown = qzscene::shownText(std::string(76, 'a') + "\xc3\xa9\xc3\xa9\xc3\xa9");
  EXPECT_EQ(shown, std::string(76, 'a') + "...");
}

} // namespace
