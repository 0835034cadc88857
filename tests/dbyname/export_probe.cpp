// A shared library made of record access by name alone, so that a test can
// see which of its names a version script of C++ patterns exports.
