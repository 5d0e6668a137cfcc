/*
 * Collects modules in two tables while static constructors run, then serves them to Lua states:
 * one table is sorted and run, the other is searched by name for require. Both hold the bare name
 * pointer, so a name must live as long as the table, as a string literal does.
 */
#include "ScriptModules.hh"

#include <algorithm>
#include <vector>

namespace lumbo::host {

namespace {

struct PublishEntry {
  StartupOrder order;
  const char* name;
  PublishFunction publish;
};

struct OpenerEntry {
  const char* name;
  lua_CFunction opener;
};

// Function-local tables: registrations run during static initialisation, in
// an order across files that nothing fixes.
std::vector<PublishEntry>& publishTable() {
  static std::vector<PublishEntry> table;
  return table;
}

std::vector<OpenerEntry>& openerTable() {
  static std::vector<OpenerEntry> table;
  return table;
}

}  // namespace

ScriptModule::ScriptModule(StartupOrder order, const char* name, PublishFunction publish) {
  publishTable().push_back({order, name, publish});
}

BuiltinModule::BuiltinModule(const char* name, lua_CFunction opener) {
  openerTable().push_back({name, opener});
}

void publishScriptModules(lua_State* L) {
  // Sorting a copy leaves the table as registered. Entries Watcher, Crypto run as Crypto, then
  // Watcher.
  std::vector<PublishEntry> ordered = publishTable();
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const PublishEntry& a, const PublishEntry& b) { return a.order < b.order; });
  for (const PublishEntry& entry : ordered)
    entry.publish(L);
}

lua_CFunction builtinModuleOpener(const std::string& name) {
  // The first match wins, so a later opener under the same name is not reached.
  for (const OpenerEntry& entry : openerTable())
    if (name == entry.name)
      return entry.opener;
  return nullptr;
}

}  // namespace lumbo::host
