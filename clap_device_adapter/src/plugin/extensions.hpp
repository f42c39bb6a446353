#pragma once
// The extension tables the instance offers, looked up by id.

namespace kestrane {

// Byte-for-byte match of `id` (with its NUL) against the offered ids; the
// configurable-ports ids only when `configurable` is true.
const void* extension_for(const char* id, bool configurable);

// The "clap.gui" table.
const void* gui_extension();

}  // namespace kestrane
