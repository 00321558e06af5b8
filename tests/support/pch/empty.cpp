// Only the precompiled header of this target is wanted; a target needs one source to build it.
