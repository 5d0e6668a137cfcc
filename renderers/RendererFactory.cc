/*
 * Maps names to living factories: constructors enter themselves, destructors take themselves out,
 * and lookup and list read the shared map. The map is created with the first factory and deleted
 * with the last, so each function copes with a null pointer.
 */
#include "RendererFactory.hh"

#include <iostream>

namespace lumbo::renderers {

RendererFactory::Registry*& RendererFactory::registry() {
  // A function-local pointer so that factories in any translation unit can
  // register during static initialisation, whatever the order.
  static Registry* entries = nullptr;
  return entries;
}

RendererFactory::RendererFactory(const std::string& name) {
  Registry*& entries = registry();
  if (!entries)
    entries = new Registry;
  (*entries)[name] = this;
}

RendererFactory::~RendererFactory() {
  Registry*& entries = registry();
  if (!entries)
    return;
  // Searched by address, not by name: a later factory of the same name replaces the entry, which
  // then must survive this destructor.
  for (auto it = entries->begin(); it != entries->end(); ++it)
    if (it->second == this) {
      entries->erase(it);
      break;
    }
  if (entries->empty()) {
    delete entries;
    entries = nullptr;
  }
}

RendererFactory* RendererFactory::lookup(const std::string& name) {
  Registry* entries = registry();
  if (!entries)
    return nullptr;
  if (!name.empty()) {
    auto it = entries->find(name);
    return it == entries->end() ? nullptr : it->second;
  }
  // The map is sorted, so "null" comes before "x11" and two skips in this order are enough.
  auto it = entries->begin();
  if (it != entries->end() && it->first == "null")
    ++it;
  if (it != entries->end() && it->first == "x11")
    ++it;
  return it == entries->end() ? nullptr : it->second;
}

void RendererFactory::list() {
  Registry* entries = registry();
  if (!entries)
    return;
  for (const auto& entry : *entries)
    std::cout << entry.first << "\t" << entry.second->description() << std::endl;
}

}  // namespace lumbo::renderers
