// Keeps the library non-empty until its first routine lands.
