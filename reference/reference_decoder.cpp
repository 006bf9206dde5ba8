/*
 * Holds the compiled copy of the plain decoder that the header declares extern.
 */
#include "reference_decoder.h"

namespace quillmarsh::reference {

template result decompress<no_observer>(std::span<const std::uint8_t>, std::int32_t, no_observer&,
                                        const table&, const faithful&);

}  // namespace quillmarsh::reference
