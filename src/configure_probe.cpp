// Compiled by ./configure to find out whether the C++ compiler accepts the
// flags the package needs; it is not part of the library.
double configure_probe(double a, double b, double c) { return a * b + c; }
