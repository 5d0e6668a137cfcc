#include "Startup.hh"

int main(int argc, char** argv) {
  return lumboMain(argc, argv);
}
