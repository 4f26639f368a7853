import { render } from 'preact';
import '../shared/base.css';
import './main.css';
import { App } from './main/app';

render(<App />, document.getElementById('app')!);
