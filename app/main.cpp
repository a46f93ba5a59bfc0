/*
 * Passes the command line to quillfen::main::main and returns its result.
 */
#include "app/entry.hpp"

int main(int argc, char** argv) {
  return quillfen::main::main(argc, argv);
}
