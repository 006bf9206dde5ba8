// What a shared build of the libraries exports. They are compiled with hidden
// visibility, so that their internals (the model, the loops, the standard
// library's templates they instantiate) stay out of the dynamic symbol table
// and may change without breaking programs linked against them. Each public
// function's definition carries this mark; the public headers stay as they
// are, since a declaration without it takes the mark of the definition.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define QUILLMARSH_EXPORT __attribute__((visibility("default")))
#else
#define QUILLMARSH_EXPORT
#endif
