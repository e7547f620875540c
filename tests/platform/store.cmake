# Tests of the bookmark store layer.
