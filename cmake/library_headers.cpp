// Nothing of its own: the precompiled library headers are built with this unit.
