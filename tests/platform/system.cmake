# Tests of the system layers.
