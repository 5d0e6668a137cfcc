// Named factories of root renderers. Each backend registers one static
// factory object before main; main picks one by the name given with
// --renderer, or the default.
#pragma once

#include <map>
#include <string>

namespace lumbo::renderers {

class Renderer;

class RendererFactory {
 public:
  explicit RendererFactory(const std::string& name);
  RendererFactory(const RendererFactory&) = delete;
  RendererFactory& operator=(const RendererFactory&) = delete;
  virtual ~RendererFactory();
  virtual std::string description() = 0;
  // A new root renderer; the caller owns it.
  virtual Renderer* create() = 0;

  // The factory registered under `name`; for an empty name the default:
  // the first by name that is neither "null" nor "x11". Null when none.
  static RendererFactory* lookup(const std::string& name);
  // Prints "name<TAB>description" for every factory on standard output.
  static void list();

 private:
  typedef std::map<std::string, RendererFactory*> Registry;
  static Registry*& registry();
};

}  // namespace lumbo::renderers
