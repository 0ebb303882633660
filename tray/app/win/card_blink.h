// Lights a console's card LED through the loader's block: the loader reads the identify words.
#pragma once

namespace ks::tray {

// Sets the console's identify words in the loader block and signals the modules; false when the
// block cannot be reached or is not the loader's.
bool blink_card_in_loader(int console);

}  // namespace ks::tray
