#pragma once
// The window's two image lists. Menus, list rows and buttons refer to their images by
// index, so the order of the pictures is part of the interface; the drawings are ours.

#include <QIcon>

// Small images (16 x 16): list row states, buttons and menu entries.
inline constexpr int IcoSamCount = 27;
// Large images (32 x 32): the tab images and the batch start button.
inline constexpr int IcoBitCount = 7;

// The image at an index; a null icon for an index outside the list (as "no image").
QIcon IcoSam(int index);
QIcon IcoBit(int index);

// Registers the compiled-in pictures; needed once before anything loads them, since the
// resources live in a static library whose initialiser the linker may otherwise drop.
void InitImageResources();
