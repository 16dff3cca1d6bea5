// Anchors the link library until its sources land.
