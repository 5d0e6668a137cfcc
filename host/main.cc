#include "Startup.hh"

int main(int argc, char** argv) {
  return lumbo::host::lumboMain(argc, argv);
}
