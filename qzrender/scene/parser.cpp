/*
 * Reads a scene file into a Scene. readScene feeds a TokenStream over the file to a Parser, whose
 * run loop dispatches each statement word to readLink, readDeclaration or readInstance.
 * Declarations gather a result type or struct members, then parameters with optional defaults,
 * then options up to "end declare", including a gui section whose controls are checked against the
 * declared parameters. Instances must name an already declared shader and give each parameter at
 * most once, either as a value or as an '=' connection kept by name. Each refusal is a SceneError
 * at the offending token.
 */
#include "parser.h"

#include "numbers.h"
#include "token_stream.h"
#include "values.h"

namespace qzscene {
namespace {

class Parser {
public:
  Parser(Scene &scene, TokenStream &tokens, const SearchPath &libraries)
      : scene_(scene), tokens_(tokens), libraries_(libraries) {}

  void run() {
    while (true) {
      const Token statement = tokens_.next();
      if (statement.kind == Token::Kind::End)
        return;
      // Statements are told apart by their first word alone; any other token, a string or number
      // included, is an unknown statement.
      if (statement.kind == Token::Kind::Word && statement.text == "link")
        readLink();
      else if (statement.kind == Token::Kind::Word && statement.text == "declare")
        readDeclaration();
      else if (statement.kind == Token::Kind::Word && statement.text == "shader")
        readInstance();
      else
        throw SceneError(statement.location, "unknown statement " + statement.describe() +
                                                 " (qzrender reads link, $include, declare shader and shader)");
    }
  }

private:
  Token expect(Token::Kind kind, const std::string &what) {
    Token token = tokens_.next();
    // The mismatched token is consumed as well, but the error stops parsing anyway.
    if (token.kind != kind)
      throw SceneError(token.location, "expected " + what + ", found " + token.describe());
    return token;
  }

  void expectWord(const std::string &word) {
    const Token token = tokens_.next();
    if (token.kind != Token::Kind::Word || token.text != word)
      throw SceneError(token.location, "expected \"" + word + "\", found " + token.describe());
  }

  // Consumes `,` and returns true, or sees `)` and returns false.
  bool moreInList() {
    const Token token = tokens_.next();
    if (token.kind == Token::Kind::Comma)
      return true;
    if (token.kind == Token::Kind::CloseParen)
      return false;
    throw SceneError(token.location, "expected ',' or ')', found " + token.describe());
  }

  // ( item, item, ... ) or ( ).
  template <typename ReadItem> void readList(ReadItem readItem) {
    expect(Token::Kind::OpenParen, "'('");
    // Peeking lets "()" be an empty list. Otherwise items are separated by commas, so a trailing
    // comma, as in "(a, )", makes readItem fail on ')'.
    if (tokens_.peek().kind == Token::Kind::CloseParen) {
      tokens_.next();
      return;
    }
    do
      readItem();
    while (moreInList());
  }

  ValueType readType(const char *role) {
    const Token token = tokens_.next();
    if (token.kind == Token::Kind::Word) {
      if (token.text == "scalar")
        return ValueType::Scalar;
      if (token.text == "integer")
        return ValueType::Integer;
      if (token.text == "color")
        return ValueType::Color;
    }
    // An unknown word gets the list of supported types; a non-word token gets the plain "expected"
    // message.
    if (token.kind == Token::Kind::Word)
      throw SceneError(token.location, std::string("unsupported ") + role + " type " + token.describe() +
                                           " (qzrender supports scalar, integer and color)");
    throw SceneError(token.location, std::string("expected a ") + role + " type, found " + token.describe());
  }

  void readLink() {
    const Token name = expect(Token::Kind::String, "a library name in double quotes");
    // Checked after the name is read, so the error points at the link statement that goes past
    // kMaxLinks.
    if (scene_.links.size() >= kMaxLinks)
      throw SceneError(name.location, "more than " + std::to_string(kMaxLinks) + " link statements");
    const std::string path = libraries_.findLibrary(name.text);
    // An empty path from the search path is taken to mean the library was not found.
    if (path.empty())
      throw SceneError(name.location,
                       "cannot find library \"" + name.text + "\" (searched " + libraries_.describe() + ")");
    // Both the resolved path and the name as written are kept, along with where it was written.
    scene_.links.push_back({path, name.location, name.text});
  }

  void readDeclaration() {
    expectWord("shader");
    Declaration declaration;
    const Token &resultWord = tokens_.peek();
    // The word "struct" chooses a struct result; any other token must be a plain type.
    if (resultWord.kind == Token::Kind::Word && resultWord.text == "struct")
      readStructResult(declaration);
    else
      declaration.result = readType("result");
    const Token name = expect(Token::Kind::String, "the shader's name in double quotes");
    declaration.name = name.text;
    declaration.location = name.location;
    readList([&] { readParameterDeclaration(declaration); });
    readDeclarationOptions(declaration);
    addDeclaration(std::move(declaration));
  }

  // struct { TYPE "NAME", ... }: at least one member, each named once,
  // the record no larger than the host lays out.
  void readStructResult(Declaration &declaration) {
    // Consumes the "struct" word that readDeclaration only peeked.
    tokens_.next(); // struct
    expect(Token::Kind::OpenBrace, "'{' after struct");
    // Member sizes add up in order. The member that pushes the total past qzhost::kMaxResultSize
    // is the one the error points at.
    size_t size = 0;
    do {
      qzhost::ResultMember member;
      member.type = readType("member");
      const Token name = expect(Token::Kind::String, "the member's name in double quotes");
      member.name = name.text;
      if (declaration.findMember(name.text) >= 0)
        throw SceneError(name.location, "member \"" + name.text + "\" is declared twice");
      size += qzhost::valueSize(member.type);
      if (size > qzhost::kMaxResultSize)
        throw SceneError(name.location, "a struct result of more than " + std::to_string(qzhost::kMaxResultSize) +
                                            " bytes (qzrender lays out at most that)");
      declaration.members.push_back(std::move(member));
      const Token next = tokens_.next();
      if (next.kind == Token::Kind::CloseBrace)
        break;
      if (next.kind != Token::Kind::Comma)
        throw SceneError(next.location, "expected ',' or '}', found " + next.describe());
    } while (true);
    // result holds the first member's type, so code reading only result sees member 0's type.
    declaration.result = declaration.members.front().type;
  }

  void readParameterDeclaration(Declaration &declaration) {
    ParameterDeclaration parameter;
    parameter.type = readType("parameter");
    const Token name = expect(Token::Kind::String, "the parameter's name in double quotes");
    parameter.name = name.text;
    parameter.location = name.location;
    // Duplicates are checked before the count, so a repeated name reports as a duplicate even when
    // the list is full.
    if (declaration.find(name.text) >= 0)
      throw SceneError(name.location, "parameter \"" + name.text + "\" is declared twice");
    if (declaration.parameters.size() >= kMaxParameters)
      throw SceneError(name.location, "more than " + std::to_string(kMaxParameters) + " parameters in one declaration");
    const Token &next = tokens_.peek();
    // Without "default", defaultValue keeps the value a default-built ParameterDeclaration has.
    if (next.kind == Token::Kind::Word && next.text == "default") {
      tokens_.next();
      parameter.defaultValue = readValue(tokens_, parameter.type, "the default of \"" + name.text + "\"");
    }
    declaration.parameters.push_back(std::move(parameter));
  }

  void readDeclarationOptions(Declaration &declaration) {
    while (true) {
      // Options repeat until "end declare". "gui" is also read here, although the unknown-option
      // message lists only version and apply.
      const Token option = expect(Token::Kind::Word, "version, apply or end declare");
      if (option.text == "end") {
        expectWord("declare");
        return;
      }
      if (option.text == "version") {
        const Token number = expect(Token::Kind::Number, "a version number");
        int64_t version = 0;
        // The version must be written without '.' or an exponent: "3" passes, while "3.0" and
        // "1e3" are refused.
        if (!number.integer || readWholeNumber(number.text, 0, 999999999, &version) != NumberRead::ok)
          throw SceneError(number.location, "version must be a whole number from 0 to 999999999");
        declaration.version = static_cast<int>(version);
      } else if (option.text == "apply") {
        do
          declaration.apply.push_back(expect(Token::Kind::Word, "a shader kind after apply").text);
        while (tokens_.peek().kind == Token::Kind::Comma && (tokens_.next(), true));
      } else if (option.text == "gui") {
        // One gui section per declaration; the error names where the first one was.
        if (declaration.gui)
          throw SceneError(option.location, "shader \"" + declaration.name + "\" has a second gui section (first at " +
                                                declaration.gui->location.describe() + ")");
        declaration.gui = readGui(declaration);
      } else {
        throw SceneError(option.location,
                         "unknown declaration option " + option.describe() + " (qzrender reads version and apply)");
      }
    }
  }

  // gui "NAME" { control "PARAM" "TYPE" ("attr" value..., ...) ... }
  Gui readGui(const Declaration &declaration) {
    Gui gui;
    const Token name = expect(Token::Kind::String, "the gui section's name in double quotes");
    gui.name = name.text;
    gui.location = name.location;
    expect(Token::Kind::OpenBrace, "'{'");
    while (true) {
      const Token token = tokens_.next();
      if (token.kind == Token::Kind::CloseBrace)
        return gui;
      if (token.kind != Token::Kind::Word || token.text != "control")
        throw SceneError(token.location, "expected control or '}' in the gui section, found " + token.describe());
      gui.controls.push_back(readControl(declaration, gui));
    }
  }

  GuiControl readControl(const Declaration &declaration, const Gui &gui) {
    GuiControl control;
    const Token name = expect(Token::Kind::String, "a parameter name (or \"Global\") in double quotes");
    control.parameter = name.text;
    control.location = name.location;
    const int parameter = declaration.find(name.text);
    // "Global" needs no matching parameter, so parameter stays -1 for it.
    if (parameter < 0 && name.text != "Global")
      throw SceneError(name.location, "gui control for \"" + name.text + "\", which shader \"" + declaration.name +
                                          "\" does not declare");
    if (const GuiControl *first = gui.find(name.text))
      throw SceneError(name.location, "gui control for \"" + name.text + "\" is given twice (first at " +
                                          first->location.describe() + ")");
    // The control's type is the parameter's, as the declaration names it;
    // "Global" stands for the shader as a whole.
    const Token type = expect(Token::Kind::String, "the control's type in double quotes");
    // A control for a parameter must carry that parameter's type name; a "Global" control must
    // carry "Global".
    const std::string expectedType =
        parameter < 0 ? "Global" : std::string(valueTypeName(declaration.parameters[parameter].type));
    if (type.text != expectedType)
      throw SceneError(type.location, "gui control for \"" + name.text + "\" has type \"" + shownText(type.text) +
                                          "\", but " +
                                          (parameter < 0 ? std::string("\"Global\" takes \"Global\"")
                                                         : "the parameter is \"" + expectedType + "\""));
    control.type = type.text;
    readList([&] { readAttribute(declaration, parameter, control); });
    return control;
  }

  void readAttribute(const Declaration &declaration, int parameter, GuiControl &control) {
    const Token name = expect(Token::Kind::String, "an attribute name in double quotes");
    if (control.attributes.size() >= kMaxGuiAttributes)
      throw SceneError(name.location, "more than " + std::to_string(kMaxGuiAttributes) + " attributes in one control");
    const std::string what = "gui attribute \"" + name.text + "\" of \"" + control.parameter + "\"";
    if (name.text == "range") {
      // Only a scalar or integer parameter takes a range; "Global" (index -1) and colors are
      // refused.
      if (parameter < 0 || declaration.parameters[parameter].type == ValueType::Color)
        throw SceneError(name.location, what + ": a range applies to a scalar or integer parameter only");
      const ValueType type = declaration.parameters[parameter].type;
      control.rangeMin = readValue(tokens_, type, what);
      // The location is copied before readValue consumes the token, so an error can point at the
      // maximum.
      const Token &maxToken = tokens_.peek();
      const Location maxLocation = maxToken.location;
      control.rangeMax = readValue(tokens_, type, what);
      control.hasRange = true;
      // The minimum is tested against the range just stored, so a minimum above the maximum, as in
      // range 10 5, is refused at the 5.
      if (outsideRange(control, type, control.rangeMin))
        throw SceneError(maxLocation, what + ": the minimum " + formatValue(control.rangeMin, type) +
                                          " exceeds the maximum " + formatValue(control.rangeMax, type));
    }
    GuiAttribute attribute;
    attribute.name = name.text;
    // Raw values are collected until ',' or ')'. For range, readValue already took two, so any
    // further value is an error.
    while (true) {
      const Token &next = tokens_.peek();
      if (next.kind == Token::Kind::Comma || next.kind == Token::Kind::CloseParen)
        break;
      if (name.text == "range")
        throw SceneError(next.location, what + " takes two numbers, found a third value " + next.describe());
      if (next.kind != Token::Kind::String && next.kind != Token::Kind::Number && next.kind != Token::Kind::Word)
        throw SceneError(next.location, what + ": expected a value, ',' or ')', found " + next.describe());
      if (attribute.values.size() >= kMaxGuiValues)
        throw SceneError(next.location, what + " has more than " + std::to_string(kMaxGuiValues) + " values");
      const Token value = tokens_.next();
      // Only strings, numbers and words get this far, because the check above refuses other kinds.
      attribute.values.push_back({value.kind == Token::Kind::String   ? GuiValue::Kind::String
                                  : value.kind == Token::Kind::Number ? GuiValue::Kind::Number
                                                                      : GuiValue::Kind::Word,
                                  value.text});
    }
    // A range stores its two bounds as formatValue text, so equal ranges written differently
    // compare equal in sameGui.
    if (name.text == "range")
      attribute.values = {
          {GuiValue::Kind::Number, formatValue(control.rangeMin, declaration.parameters[parameter].type)},
          {GuiValue::Kind::Number, formatValue(control.rangeMax, declaration.parameters[parameter].type)}};
    else
      readKnownAttribute(name, what, attribute, control);
    control.attributes.push_back(std::move(attribute));
  }

  // uiName and category take one string; hidden nothing (hidden) or 0 or 1.
  static void readKnownAttribute(const Token &name, const std::string &what, const GuiAttribute &attribute,
                                 GuiControl &control) {
    const auto oneString = [&]() -> std::string {
      if (attribute.values.size() != 1 || attribute.values[0].kind != GuiValue::Kind::String)
        throw SceneError(name.location, what + " takes one string in double quotes");
      return attribute.values[0].text;
    };
    if (name.text == "uiName") {
      control.label = oneString();
    } else if (name.text == "category") {
      control.category = oneString();
    } else if (name.text == "hidden") {
      // A bare "hidden" means hidden. With a value it must be exactly the number 0 or 1.
      if (attribute.values.empty())
        control.hidden = true;
      else if (attribute.values.size() == 1 && attribute.values[0].kind == GuiValue::Kind::Number &&
               (attribute.values[0].text == "0" || attribute.values[0].text == "1"))
        control.hidden = attribute.values[0].text == "1";
      else
        throw SceneError(name.location, what + " takes nothing, 0 or 1");
    }
  }

  static bool sameGui(const std::optional<Gui> &a, const std::optional<Gui> &b) {
    if (a.has_value() != b.has_value())
      return false;
    if (!a)
      return true;
    // Locations, and the label, category and hidden fields, are not compared. The last three come
    // from attributes, which are compared.
    if (a->name != b->name || a->controls.size() != b->controls.size())
      return false;
    for (size_t i = 0; i < a->controls.size(); ++i)
      if (a->controls[i].parameter != b->controls[i].parameter || a->controls[i].type != b->controls[i].type ||
          a->controls[i].attributes != b->controls[i].attributes)
        return false;
    return true;
  }

  static bool sameSignature(const Declaration &a, const Declaration &b) {
    // Locations and apply lists are not compared; the names are equal already, since only
    // same-named declarations meet here.
    if (a.result != b.result || a.version != b.version || a.parameters.size() != b.parameters.size() ||
        a.members.size() != b.members.size())
      return false;
    for (size_t i = 0; i < a.members.size(); ++i)
      if (a.members[i].name != b.members[i].name || a.members[i].type != b.members[i].type)
        return false;
    for (size_t i = 0; i < a.parameters.size(); ++i)
      if (a.parameters[i].name != b.parameters[i].name || a.parameters[i].type != b.parameters[i].type ||
          a.parameters[i].defaultValue != b.parameters[i].defaultValue)
        return false;
    return sameGui(a.gui, b.gui);
  }

  // Reading the same declaration twice (a file included twice) is harmless;
  // a different one under the same name is not.
  void addDeclaration(Declaration declaration) {
    const int existing = scene_.findDeclaration(declaration.name);
    // When an identical declaration is read again, the first is kept and the second dropped.
    if (existing >= 0) {
      const Declaration &first = scene_.declarations[existing];
      if (!sameSignature(first, declaration))
        throw SceneError(declaration.location, "shader \"" + declaration.name +
                                                   "\" is declared again, differently (first at " +
                                                   first.location.describe() + ")");
      return;
    }
    scene_.declarations.push_back(std::move(declaration));
  }

  void readInstance() {
    const Token name = expect(Token::Kind::String, "the instance's name in double quotes");
    const Token shader = expect(Token::Kind::String, "the declared shader's name in double quotes");
    const int existing = scene_.findInstance(name.text);
    // A duplicate name is refused before the count, and the error names the first definition.
    if (existing >= 0)
      throw SceneError(name.location, "instance \"" + name.text + "\" is defined twice (first at " +
                                          scene_.instances[existing].location.describe() + ")");
    if (scene_.instances.size() >= kMaxInstances)
      throw SceneError(name.location, "more than " + std::to_string(kMaxInstances) + " shader instances");
    Instance instance;
    instance.name = name.text;
    instance.location = name.location;
    // A shader must be declared earlier in the text than any instance of it.
    instance.declaration = scene_.findDeclaration(shader.text);
    if (instance.declaration < 0)
      throw SceneError(shader.location, "shader \"" + shader.text + "\" is not declared");
    readList([&] { readAssignment(instance); });
    scene_.instances.push_back(std::move(instance));
  }

  void readAssignment(Instance &instance) {
    const Declaration &declaration = scene_.declarations[instance.declaration];
    const Token name = expect(Token::Kind::String, "a parameter name in double quotes");
    Assignment assignment;
    assignment.location = name.location;
    assignment.parameter = declaration.find(name.text);
    if (assignment.parameter < 0)
      throw SceneError(name.location, "shader \"" + declaration.name + "\" has no parameter \"" + name.text + "\"");
    if (instance.find(assignment.parameter))
      throw SceneError(name.location, "parameter \"" + name.text + "\" is given twice");
    // A connection is kept by name only and not resolved here, so it can name an instance defined
    // later in the file.
    if (tokens_.peek().kind == Token::Kind::Equals) {
      tokens_.next();
      const Token source = expect(Token::Kind::String, "an instance name in double quotes after '='");
      assignment.connected = true;
      assignment.source = source.text;
      assignment.sourceLocation = source.location;
    } else {
      const ParameterDeclaration &parameter = declaration.parameters[assignment.parameter];
      assignment.value = readValue(tokens_, parameter.type, "parameter \"" + name.text + "\"");
    }
    instance.assignments.push_back(std::move(assignment));
  }

  Scene &scene_;
  TokenStream &tokens_;
  const SearchPath &libraries_;
};

} // namespace

Scene readScene(const std::string &path, const SearchPath &libraries, const SearchPath &includes) {
  Scene scene;
  scene.path = path;
  TokenStream tokens(path, includes);
  // The Parser holds references to scene and tokens and lives only for this run.
  Parser(scene, tokens, libraries).run();
  // Taken after run, so the list covers every include the whole read went through.
  scene.includes = tokens.sceneIncludes();
  return scene;
}

} // namespace qzscene
