// Returns the constant 1 and depends on nothing else.
int library_function() { return 1; }
