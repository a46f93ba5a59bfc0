#pragma once
// Where the checkout and the built programs are, for the tests, the
// benchmarks and the fake's demo. The paths live in one source file that the
// build generates (build_paths.cpp in the build folder) rather than in
// compiler definitions: a definition holding an absolute path makes every
// file compiled with it miss the compiler cache in a clone elsewhere, since
// the cache rewrites the paths of a command line but not its values.
namespace quillfen::build_paths {

const char* source_dir();        // the checkout
const char* k8s_fixtures_dir();  // recorded Kubernetes objects
const char* scenarios_dir();     // the fake API server's scenarios
const char* app_binary();        // the desktop program
const char* fake_claude_binary();  // the program that plays the claude tool

}  // namespace quillfen::build_paths
