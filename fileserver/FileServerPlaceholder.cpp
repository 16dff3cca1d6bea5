// Anchors the file server library until its sources land.
