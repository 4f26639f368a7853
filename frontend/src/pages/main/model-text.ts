// Words for a failed model preparation; pure so a table test can check each case.

export interface ModelFailure {
  // What the user reads first, in plain words.
  headline: string;
  // What to do about it, when there is something to do.
  hint: string | null;
  // The preparation's own error text, kept for the curious and for bug reports.
  detail: string;
  // Whether the dialog should show it as an error (red) or as a calm notice.
  calm: boolean;
}

const NOT_SET_UP = /no (SHA-256|model host) configured for (\S+)/;

export function modelFailure(error: string): ModelFailure {
  const notSetUp = NOT_SET_UP.exec(error);
  if (notSetUp) {
    // Nothing failed: this installation has no model host, so there is nowhere to fetch from.
    const archive = notSetUp[2];
    const folder = archive.replace(/\.tgz$/, '');
    return {
      headline: "The AI model can't be downloaded yet: no model host is set up for this installation.",
      hint:
        `Add "model_host" (the host's address and the SHA-256 of ${archive}) to the settings file, ` +
        `or copy the model's files into the data folder's .embedding_cache/${folder}/, then press Retry. ` +
        'Until then, recording and search work; the hour and day analyses wait for the model.',
      detail: error,
      calm: true,
    };
  }
  return {
    headline: "The AI model couldn't be prepared.",
    hint: 'Check the connection and the free disk space, then press Retry.',
    detail: error,
    calm: false,
  };
}
