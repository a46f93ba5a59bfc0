// The fake API server's implementation lands here.
