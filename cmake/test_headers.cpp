// Nothing of its own: the precompiled test headers are built with this unit.
