import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { call, errorText, inShell } from '../shared/bridge';
import '../shared/base.css';
import './main.css';

// The main window's page: status until its views arrive.
function Main() {
  const [status, setStatus] = useState<any>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    call('get_status').then(setStatus, (e) => setError(errorText(e)));
  }, []);
  return (
    <main class="main">
      <h1>ORVO.AI</h1>
      {!inShell() && <p class="muted">Open this page from the ORVO.AI application.</p>}
      {error && <p class="error">{error}</p>}
      {status && (
        <p data-testid="capture">Capture is {status.running ? 'on' : 'off'}.</p>
      )}
    </main>
  );
}

render(<Main />, document.getElementById('app')!);
